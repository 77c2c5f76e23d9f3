# The layer graph is what the CMakeLists link, and nothing else: at the end of the
# configure step every target of the tree is written to layers.txt in the build directory,
# one line each with its folder, its sources, what it links and what of that passes on to
# whoever links it. scripts/check-layers reads the table and refuses an include of a
# package that the including file's target does not link, an include of another
# package's internal header, and packages that link one another in a cycle. A new package
# needs nothing here: its CMakeLists is its row.

function(_quillon_layer_rows dir out)
  set(rows "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(source_dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${source_dir})
    if(folder STREQUAL "")
      set(folder .)
    endif()
    set(sources "")
    get_target_property(srcs ${t} SOURCES)
    foreach(s IN LISTS srcs)
      if(s MATCHES "^\\$<" OR s MATCHES "NOTFOUND$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${source_dir} NORMALIZE)
      file(RELATIVE_PATH s ${CMAKE_SOURCE_DIR} ${s})
      list(APPEND sources ${s})
    endforeach()
    # An interface library has no link step of its own, only what it passes on.
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    # A static library's private links come back here as $<LINK_ONLY:...>: they reach
    # the linker of a dependant, not its include path.
    get_target_property(passed ${t} INTERFACE_LINK_LIBRARIES)
    foreach(v links passed)
      if(NOT ${v})
        set(${v} "")
      endif()
      list(FILTER ${v} EXCLUDE REGEX "^\\$<")
      list(JOIN ${v} " " ${v})
    endforeach()
    list(JOIN sources " " sources)
    string(APPEND rows "${t}|${folder}|${sources}|${links}|${passed}\n")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _quillon_layer_rows(${sub} sub_rows)
    string(APPEND rows "${sub_rows}")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

function(_quillon_write_layers)
  _quillon_layer_rows(${CMAKE_SOURCE_DIR} rows)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt
    "# target|folder|sources|links|links passed on to whoever links the target\n${rows}")
endfunction()

# Deferred to the end of the top-level CMakeLists, when every target has all its links.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _quillon_write_layers)
