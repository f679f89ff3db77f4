# Run after a test program is built (cmake -P): lists its tests and writes a CTest file that adds
# one test per GoogleTest suite, which runs the suite's tests in one process.
#
# Starting a test program of the sanitizer build costs most of a second (it relocates the
# libraries' instrumented data), and most tests take a few milliseconds: one process per test made
# the suite's run mostly starting processes.
#
# Variables: PROGRAM, PREFIX (the names' prefix, "core.osc."), OUTPUT (the file written), LIST (the
# variable the file sets to the names it adds), LABEL (the folder's labels) and THREADS (the
# suites whose tests use threads: their test gets the label `threads` as well), each
# comma-separated, and WORKDIR.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" LABEL "${LABEL}")
string(REPLACE "," ";" THREADS "${THREADS}")

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE listed
                RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listed}\n${errors}")
endif()

# A suite's line has no indent and ends in "." (a typed suite's is followed by "# TypeParam ...");
# its tests' lines are indented.
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
set(suites "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(current "${CMAKE_MATCH_1}")
    list(APPEND suites "${current}")
    set(count_${current} 0)
  elseif(current AND line MATCHES "^  [^ ]")
    math(EXPR count_${current} "${count_${current}} + 1")
  endif()
endforeach()

set(content "set(${LIST} \"\")\n")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  # A parameterised suite is Prefix/Suite, a typed one Suite/N: either names the suite Suite.
  set(labels "${LABEL}")
  foreach(threaded IN LISTS THREADS)
    if(suite STREQUAL threaded OR suite MATCHES "/${threaded}$" OR suite MATCHES "^${threaded}/")
      list(APPEND labels threads)
      break()
    endif()
  endforeach()
  # Each test had two minutes of its own; the suite has as long for each of its tests, up to half
  # an hour.
  math(EXPR timeout "${count_${suite}} * 120")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  set(name "${PREFIX}${suite}")
  string(APPEND content
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
    "TIMEOUT ${timeout} LABELS [==[${labels}]==])\n"
    "list(APPEND ${LIST} [==[${name}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${content}")
