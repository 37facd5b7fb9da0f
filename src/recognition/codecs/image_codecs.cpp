/*
 * Forwards each codec call to a function looked up by its mangled name in a shared library opened
 * on the first call. All the pointers are resolved before one is used, so a missing library or
 * symbol surfaces as a SystemError from whichever call comes first.
 */
#include "recognition/codecs/image_codecs.h"

#include <dlfcn.h>

#include <cstdlib>

#include "host/host.h"
#include "recognition/image.h"

namespace lexiren::codecs {

namespace {

// The C++ entry points of the library named by its soname, which fixes the
// ABI these signatures rely on.
using HaveImageReader = bool (*)(const std::string&);
using Decode = cv::Mat (*)(const cv::_InputArray&, int);
using DecodeFile = cv::Mat (*)(const std::string&, int);
using Encode = bool (*)(const std::string&, const cv::_InputArray&, std::vector<uchar>&, const std::vector<int>&);

struct Library {
  void* handle = nullptr;
  HaveImageReader haveImageReader = nullptr;
  Decode decode = nullptr;
  DecodeFile decodeFile = nullptr;
  Encode encode = nullptr;
};

// The cast is unchecked: Function must match the signature of the symbol, since a mismatch
// compiles and goes wrong only when called.
template <typename Function>
Function resolve(void* handle, const char* symbol) {
  void* address = ::dlsym(handle, symbol);
  if (!address) throw host::SystemError(std::string("Cannot load the image codecs (" LEXIREN_IMGCODECS_SONAME "): ") + ::dlerror());
  return reinterpret_cast<Function>(address);
}

Library openLibrary() {
  Library library;
  // RTLD_NOW binds the library's functions here, so an unresolved one fails the load instead of a
  // later decode. RTLD_LOCAL keeps its symbols from satisfying lookups by libraries loaded
  // afterwards.
  library.handle = ::dlopen(LEXIREN_IMGCODECS_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!library.handle) throw host::SystemError(std::string("Cannot load the image codecs: ") + ::dlerror());
  // A mangled name encodes the parameter types but not the return type, so an alias and its name
  // must change together.
  library.haveImageReader = resolve<HaveImageReader>(
      library.handle, "_ZN2cv15haveImageReaderERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  library.decode = resolve<Decode>(library.handle, "_ZN2cv8imdecodeERKNS_11_InputArrayEi");
  library.decodeFile = resolve<DecodeFile>(
      library.handle, "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi");
  library.encode = resolve<Encode>(
      library.handle,
      "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE");
  return library;
}

// Opened once and never closed: the process keeps the codecs until it ends.
const Library& library() {
  // Initialisation runs once even with several threads calling; if it throws, the next call tries
  // again.
  static const Library loaded = openLibrary();
  return loaded;
}

}  // namespace

bool haveImageReader(const std::string& path) { return library().haveImageReader(path); }

cv::Mat decode(const cv::Mat& bytes, int flags) { return library().decode(bytes, flags); }

cv::Mat decodeFile(const std::string& path, int flags) { return library().decodeFile(path, flags); }

bool encode(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes) {
  return library().encode(extension, image, bytes, {});
}

}  // namespace lexiren::codecs
