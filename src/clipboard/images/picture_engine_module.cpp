// The picture engine loaded from the program's pictures module on first use.
#include "clipboard/images/picture_engine.h"

namespace tandrell::images {
namespace {
ModuleSlot<PictureEngine> g_module{kPicturesModuleFile, kPicturesModuleEntry, kPictureEngineAbi};
}  // namespace

const PictureEngine* picture_engine(std::string* error) {
  return g_module.get(error);
}
const PictureEngine* picture_engine_if_loaded() {
  return g_module.if_loaded();
}

}  // namespace tandrell::images
