#pragma once
// Libraries opened with dlopen rather than linked, so that the programs start on a machine
// that has none of them, and the command-line tool pays nothing for them.

#include <dlfcn.h>

#include <optional>

namespace velmo::DynamicLibrary {

inline void* open(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

template <typename Function>
bool bind(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
  return out != nullptr;
}

// A library's functions, loaded on first use by Library::load(); the handles stay open for
// the process. Nothing when the library or one of its needed functions is missing.
template <typename Library>
const Library* loaded() {
  static const std::optional<Library> library = Library::load();
  return library ? &*library : nullptr;
}

}  // namespace velmo::DynamicLibrary
