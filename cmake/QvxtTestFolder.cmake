# The one way a test folder builds its tests: every test_NAME.cpp of the
# folder is a test program of its own, PREFIXtest_NAME, registered with
# qvxt_add_gtest. A file dropped into the folder is built and run with no
# edit here, and qvxt_check_every_test_built fails the configure step for a
# test_*.cpp that no folder's call picked up.
#
#   qvxt_test_folder(PREFIX
#     [DIR dir]              the folder of the test_*.cpp, relative to the calling
#                            CMakeLists.txt (default: its own folder)
#     [SOURCES src...]       more sources every program compiles
#     [LIBS lib...]          what every program links
#     [DEPENDS target...]    what must be built for its tests to run (the programs
#                            they start, the data they read)
#     [DEFINITIONS def...]   compile definitions of every program
#     [LABEL label]          the ctest label of every test of the folder
#     [LOAD name...]         the files (test_NAME, no .cpp) whose tests run long:
#                            they carry the Load label, which `ctest -LE Load` leaves out
#                            (a program carries one label at most)
#   )
#
# What one program alone needs more (a dependency, a definition) is added
# after the call, on its target PREFIXtest_NAME.
function(qvxt_test_folder prefix)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "DIR;LABEL" "SOURCES;LIBS;DEPENDS;DEFINITIONS;LOAD")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qvxt_test_folder(${prefix}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(T_DIR)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "qvxt_test_folder(${prefix}): ${dir} holds no test_*.cpp")
  endif()
  foreach(name IN LISTS T_LOAD)
    if(NOT EXISTS ${dir}/${name}.cpp)
      message(FATAL_ERROR "qvxt_test_folder(${prefix}): LOAD names ${name}, but ${dir} has no ${name}.cpp")
    endif()
  endforeach()
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}${name})
    add_executable(${target} ${src} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS})
    if(T_DEPENDS)
      add_dependencies(${target} ${T_DEPENDS})
    endif()
    if(T_DEFINITIONS)
      target_compile_definitions(${target} PRIVATE ${T_DEFINITIONS})
    endif()
    set(labels ${T_LABEL})
    if(name IN_LIST T_LOAD)
      list(APPEND labels Load)
    endif()
    list(LENGTH labels nlabels)
    if(nlabels GREATER 1)
      # qvxt_add_gtest passes its properties on as a flat list, which cannot
      # hold a list as one value.
      message(FATAL_ERROR "qvxt_test_folder(${prefix}): ${name} would carry the labels ${labels}: one label per test program")
    elseif(labels)
      qvxt_add_gtest(${target} LABELS ${labels})
    else()
      qvxt_add_gtest(${target})
    endif()
    set_property(GLOBAL APPEND PROPERTY QVXT_BUILT_TESTS ${src})
  endforeach()
endfunction()

# Fail the configure step when a test_*.cpp under dir is built by no
# qvxt_test_folder call: a folder left out of tests/CMakeLists.txt, or a
# sub-folder its folder does not name.
function(qvxt_check_every_test_built dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  get_property(built GLOBAL PROPERTY QVXT_BUILT_TESTS)
  set(unbuilt "")
  foreach(src IN LISTS all)
    if(NOT src IN_LIST built)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      string(APPEND unbuilt "\n  ${rel}")
    endif()
  endforeach()
  if(unbuilt)
    message(FATAL_ERROR "These test sources are built by no test folder (give their folder a qvxt_test_folder call):${unbuilt}")
  endif()
endfunction()
