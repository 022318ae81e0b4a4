// The picture engine linked into the binary (tests and benchmarks).
#include "clipboard/images/picture_engine.h"

namespace tandrell::images {

const PictureEngine* picture_engine(std::string*) {
  return &engine::table();
}
const PictureEngine* picture_engine_if_loaded() {
  return &engine::table();
}

}  // namespace tandrell::images
