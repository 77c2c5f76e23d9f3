# Debian's packages, linked from their static archives where Debian ships them, so the
# binary needs nothing but libc at run time.
find_package(PkgConfig REQUIRED)

function(quillon_static_lib target name)
  find_library(${target}_PATH NAMES lib${name}.a REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_PATH})
endfunction()

# yaml-cpp's objects each carry a static initialiser (the C++ streams' set-up, a table of
# strings) that only its parser needs, yet every run would pay for it before main: its
# archive is copied with those initialisers moved to a section of their own, which the
# YAML reader runs on its first call (config/yaml_reader.cpp).
find_library(dep_yaml_cpp_ARCHIVE NAMES libyaml-cpp.a REQUIRED)
set(dep_yaml_cpp_PATH ${CMAKE_BINARY_DIR}/deps/libyaml-cpp-lazy.a)
if(NOT EXISTS ${dep_yaml_cpp_PATH} OR ${dep_yaml_cpp_ARCHIVE} IS_NEWER_THAN ${dep_yaml_cpp_PATH})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deps)
  execute_process(COMMAND ${CMAKE_OBJCOPY} --rename-section .init_array=quillon_yaml_init
                          ${dep_yaml_cpp_ARCHIVE} ${dep_yaml_cpp_PATH} COMMAND_ERROR_IS_FATAL ANY)
endif()
add_library(dep_yaml_cpp STATIC IMPORTED GLOBAL)
set_target_properties(dep_yaml_cpp PROPERTIES IMPORTED_LOCATION ${dep_yaml_cpp_PATH})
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
