# Helpers shared by every folder of the tree.

# Add every immediate subfolder of DIR that holds a CMakeLists.txt, in name order,
# so that a new folder joins the build without editing its parent. A folder added
# earlier (one that others depend on, added first) is not added again.
function(qv_add_subdir_once rel)
  get_property(added GLOBAL PROPERTY QV_ADDED_SUBDIRS)
  if(NOT rel IN_LIST added)
    set_property(GLOBAL APPEND PROPERTY QV_ADDED_SUBDIRS ${rel})
    add_subdirectory(${CMAKE_SOURCE_DIR}/${rel} ${CMAKE_BINARY_DIR}/${rel})
  endif()
endfunction()

function(qv_add_subdirs dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    qv_add_subdir_once(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${child})
      qv_add_subdir_once(${rel})
    endif()
  endforeach()
endfunction()

# qv_module(NAME SOURCES ... EXPORTS <version-script> [LIBS ...] [OUTPUT_NAME n])
# A deliverable shared library: no "lib" prefix, in the program folder, exporting
# exactly what its version script names, finding its siblings through $ORIGIN.
function(qv_module name)
  cmake_parse_arguments(M "" "EXPORTS;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${QV_OUT_DIR}
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  if(M_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${M_OUTPUT_NAME})
  endif()
  if(M_EXPORTS)
    target_link_options(${name} PRIVATE "-Wl,--version-script=${M_EXPORTS}" ${QV_NO_UNDEFINED})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${M_EXPORTS})
  endif()
  target_link_libraries(${name} PRIVATE ${M_LIBS})
endfunction()

# qv_test(NAME SOURCES ... [LIBS ...] [ENV k=v ...] [LABELS ...] [GMOCK])
# One GoogleTest program, with the tests' support library (tests/support); each test case
# becomes a CTest test. GMOCK links GoogleMock for a program that uses it.
function(qv_test name)
  cmake_parse_arguments(T "GMOCK" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_BIN_DIR}
    BUILD_RPATH "${QV_OUT_DIR}")
  target_link_libraries(${name} PRIVATE ${T_LIBS} qv_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_GMOCK)
    target_link_libraries(${name} PRIVATE GTest::gmock)
  endif()
  target_compile_definitions(${name} PRIVATE QV_OUT_DIR="${QV_OUT_DIR}" QV_BIN_DIR="${QV_BIN_DIR}"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(props "")
  if(T_ENV)
    # The environment reaches both the test listing and every test through a launcher,
    # which keeps several entries intact (test properties would split them).
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${T_ENV}")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} TIMEOUT 300)
endfunction()

# qv_tool(NAME SOURCES ... [LIBS ...] [OUT]) : a helper program; OUT puts it in the program folder.
function(qv_tool name)
  cmake_parse_arguments(P "OUT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  if(P_OUT)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_OUT_DIR})
  else()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_BIN_DIR})
  endif()
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${QV_OUT_DIR}")
  target_link_libraries(${name} PRIVATE ${P_LIBS} Threads::Threads)
endfunction()

# qv_fuzz(NAME SOURCES ... LIBS ... [CORPUS dir] [SECONDS n])
# A libFuzzer target (fuzz preset only) over the libraries it links, run as a CTest test for a
# bounded time on its seed corpus.
function(qv_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_BIN_DIR} BUILD_RPATH "${QV_OUT_DIR}")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      ${CMAKE_SOURCE_DIR}/tools/run-fuzz.sh $<TARGET_FILE:${name}> ${F_CORPUS} ${work} ${F_SECONDS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()
