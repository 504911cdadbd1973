# Every library source file is a module of its own: the file name without its
# extension is the module name that the error record carries (QLIB_MODULE).
function(qlib_tag_modules)
  foreach(src IN LISTS ARGN)
    get_filename_component(module "${src}" NAME_WE)
    set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_DEFINITIONS "QLIB_MODULE=\"${module}\"")
  endforeach()
endfunction()

# One test program per directory of tests: tests/core/list -> test_core_list.
function(qlib_add_test_dir dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${dir}")
  string(REPLACE "/" "_" name "test_${rel}")
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/lib/core" "${PROJECT_SOURCE_DIR}/lib/modules")
  # A cross build's tests run under an emulator (qemu-user), which answers
  # some requests of the kernel in its own way; the tests are told its name.
  set(emulated)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulated ENVIRONMENT "UPDATER_TEST_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${emulated})
endfunction()
