// The picture engine loaded from the pictures module built into the program,
// on first use.
#include "clipboard/images/picture_engine.h"

TANDRELL_MODULE_BYTES(tandrell_pictures);

namespace tandrell::images {
namespace {
ModuleSlot<PictureEngine> g_module{kPicturesModuleName, tandrell_pictures_bytes,
                                   tandrell_pictures_bytes_end, kPicturesModuleEntry,
                                   kPictureEngineAbi};
}  // namespace

const PictureEngine* picture_engine(std::string* error) {
  return g_module.get(error);
}
const PictureEngine* picture_engine_if_loaded() {
  return g_module.if_loaded();
}

}  // namespace tandrell::images
