# Build conventions shared by every folder.

set(SAMBLOR_WARNINGS -Wall -Wextra)
if(SAMBLOR_WERROR)
  list(APPEND SAMBLOR_WARNINGS -Werror)
endif()
# GCC 12's flow-based bounds checks report false positives inside the standard library at -O2
# (vector inserts); the sanitizer builds check bounds for real.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND SAMBLOR_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
       -Wno-restrict -Wno-error=maybe-uninitialized)
endif()

if(SAMBLOR_FUZZ)
  # Undefined behaviour ends the run, as in the sanitizer builds, so a finding fails it.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
elseif(SAMBLOR_SANITIZE)
  add_compile_options(-fsanitize=${SAMBLOR_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${SAMBLOR_SANITIZE})
  if(SAMBLOR_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  if(SAMBLOR_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio's fences are outside what TSan models; GCC says so for every file that includes it.
    add_compile_options(-Wno-tsan)
  endif()
endif()

set(SAMBLOR_FIXTURES "${CMAKE_BINARY_DIR}/fixtures" CACHE PATH "Folder of the media fixtures made by scripts/fixtures.sh")

# samblor_library(<name>): a static library of every .cpp in the calling folder.
function(samblor_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "")
    set(sources ${empty})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${SAMBLOR_WARNINGS})
  target_compile_definitions(${name} PUBLIC SAMBLOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

function(_samblor_test_env name label)
  set(env
    "SAMBLOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "SAMBLOR_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "SAMBLOR_FIXTURES=${SAMBLOR_FIXTURES}"
    "PYTHONPATH=${CMAKE_SOURCE_DIR}/sim"
    "PYTHONDONTWRITEBYTECODE=1"
    # Debian's python3 first: the tests rely on its packages (pycryptodome and the like).
    "PATH=/usr/bin:/bin:/usr/sbin:/sbin:$ENV{PATH}")
  if(label STREQUAL "ui")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  elseif(label STREQUAL "gl")
    list(APPEND env "QT_QPA_PLATFORM=xcb")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${label} ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()

option(SAMBLOR_STRICT "A test whose source files are missing is an error (else skipped with a warning)" OFF)

# True when every listed source exists; otherwise warns (or fails in strict builds).
function(_samblor_sources_present name out)
  foreach(src IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      if(SAMBLOR_STRICT)
        message(FATAL_ERROR "${name}: source ${src} is missing")
      endif()
      message(WARNING "${name}: source ${src} is missing; test left out")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# An executable of our sources with the project's include paths and warnings, unless a source is
# missing; sets <name>_made in the caller.
function(_samblor_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  _samblor_sources_present(${name} present ${P_SOURCES})
  set(${name}_made ${present} PARENT_SCOPE)
  if(NOT present)
    return()
  endif()
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${SAMBLOR_WARNINGS})
endfunction()

# samblor_test(NAME n LABEL unit|ui|gl|e2e SOURCES ... LIBS ...): a GoogleTest executable.
function(samblor_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  _samblor_program(${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(${T_NAME}_made)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    _samblor_test_env(${T_NAME} ${T_LABEL})
  endif()
endfunction()

# samblor_qttest(NAME n LABEL ui|gl SOURCES ... LIBS ...): a Qt Test executable.
function(samblor_qttest)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  _samblor_program(${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS} Qt6::Test Qt6::Widgets)
  if(${T_NAME}_made)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    _samblor_test_env(${T_NAME} ${T_LABEL})
  endif()
endfunction()

# samblor_pytest(NAME n LABEL unit|e2e SCRIPT test_x.py): a Python unittest file.
function(samblor_pytest)
  cmake_parse_arguments(T "" "NAME;LABEL;SCRIPT" "" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND /usr/bin/python3 -m unittest -v ${T_SCRIPT}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  _samblor_test_env(${T_NAME} ${T_LABEL})
  # Also labelled "py", so the sanitizer builds can leave out what they cannot instrument.
  set_property(TEST ${T_NAME} APPEND PROPERTY LABELS py)
endfunction()

# samblor_bench(NAME n SOURCES ... LIBS ...): a benchmark program, built but not run by ctest.
function(samblor_bench)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  _samblor_program(${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS} benchmark::benchmark)
endfunction()

# samblor_fuzzer(NAME n SOURCES ... LIBS ...): a libFuzzer target in the fuzz build; elsewhere a
# replay program that runs the target over its corpus folder as a unit test.
function(samblor_fuzzer)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(SAMBLOR_FUZZ)
    _samblor_program(${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
    if(${T_NAME}_made)
      target_link_options(${T_NAME} PRIVATE -fsanitize=fuzzer)
    endif()
  else()
    _samblor_program(${T_NAME} SOURCES ${T_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp LIBS ${T_LIBS})
    if(${T_NAME}_made)
      add_test(NAME ${T_NAME}_replay COMMAND ${T_NAME} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${T_NAME})
      _samblor_test_env(${T_NAME}_replay unit)
    endif()
  endif()
endfunction()
