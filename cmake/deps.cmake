# Debian's packages, linked from their static archives where Debian ships them, so the
# binary needs nothing but libc at run time.
find_package(PkgConfig REQUIRED)

function(quillon_static_lib target name)
  find_library(${target}_PATH NAMES lib${name}.a REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_PATH})
endfunction()

quillon_static_lib(dep_yaml_cpp yaml-cpp)
quillon_static_lib(dep_inih inih)
quillon_static_lib(dep_utf8proc utf8proc)
quillon_static_lib(dep_tinfo tinfo)
quillon_static_lib(dep_ncursesw ncursesw)
set_target_properties(dep_ncursesw PROPERTIES INTERFACE_LINK_LIBRARIES dep_tinfo)
# utf8proc's header marks its functions dllimport unless told it is linked statically.
set_target_properties(dep_utf8proc PROPERTIES INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

# toml++ in header-only mode: Debian's pkg-config file would select its shared library.
# Without its formatters (we only read TOML), nothing of it needs the maths library.
add_library(dep_tomlplusplus INTERFACE)
target_compile_definitions(dep_tomlplusplus INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0
  TOML_ENABLE_FORMATTERS=0)

find_package(Threads REQUIRED)
