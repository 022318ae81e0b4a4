// In-memory doubles of the platform interfaces, for tests.
namespace tandrell::platform::headless {}
