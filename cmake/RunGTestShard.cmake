# Runs one shard of a GoogleTest program (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX, set by CTest) and,
# when the shard fails, runs each of its cases that did not pass once more on its own, so the report
# names the failing cases rather than a shard.
#
#   cmake -DEXE=<program> [-DEMULATOR=<wine>] [-DARGS=<a;b>] [-DFILTER=<gtest filter>] -P RunGTestShard.cmake
#
# Verdict: the shard passes when its run passed, or when every case that neither passed nor skipped
# itself in it passes alone; those cases are printed as "PENDULUM-RERUN-PASSED <case>"
# (scripts/test.sh lists them at the end of the run, so a flaky test is seen, not hidden). A case that fails alone too fails the
# shard. A shard whose program died before it ran any case (Wine now and then loses a process at
# its start) is run once more whole.
cmake_minimum_required(VERSION 3.22)

if(NOT EXE)
    message(FATAL_ERROR "RunGTestShard: EXE not set")
endif()
set(filter_arg)
if(FILTER)
    set(filter_arg "--gtest_filter=${FILTER}")
endif()

function(run_program out_var rc_var)
    execute_process(COMMAND ${EMULATOR} "${EXE}" ${ARGS} ${ARGN}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${out_var} "${out}" PARENT_SCOPE)
    set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

run_program(output rc ${filter_arg})
message("${output}")
if(rc EQUAL 0)
    return()
endif()

if(NOT output MATCHES "\\[ RUN      \\]")
    message("PENDULUM-SHARD-RESTART the program ran no case (exit ${rc}); running the shard once more")
    run_program(output rc ${filter_arg})
    message("${output}")
    if(rc EQUAL 0)
        message("PENDULUM-RERUN-PASSED whole shard of ${EXE} (its first run ran no case)")
        return()
    endif()
endif()

# The shard's cases. GoogleTest lists every case the filter takes, whatever the shard; it gives
# the n-th runnable case (disabled ones are not runnable) to shard n % GTEST_TOTAL_SHARDS.
run_program(listing list_rc ${filter_arg} --gtest_list_tests)
if(NOT list_rc EQUAL 0)
    message(FATAL_ERROR "RunGTestShard: listing the shard's cases failed (exit ${list_rc})")
endif()
set(total "$ENV{GTEST_TOTAL_SHARDS}")
set(index "$ENV{GTEST_SHARD_INDEX}")
if(NOT total)
    set(total 1)
    set(index 0)
endif()
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing_lines "${listing}")
set(cases)
set(suite "")
set(runnable 0)
foreach(line IN LISTS listing_lines)
    if(line MATCHES "^([^ #][^ ]*\\.)")
        set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ #]+)")
        set(case "${suite}${CMAKE_MATCH_1}")
        if(case MATCHES "(^|[./])DISABLED_")
            continue()
        endif()
        math(EXPR shard_of_case "${runnable} % ${total}")
        math(EXPR runnable "${runnable} + 1")
        if(shard_of_case EQUAL index)
            list(APPEND cases "${case}")
        endif()
    endif()
endforeach()

set(failed_alone)
set(rerun_count 0)
foreach(case IN LISTS cases)
    # A case passed, or skipped itself (GTEST_SKIP: a check this build cannot make, such as the
    # allocation counter where the allocator is not replaced); alone it would only skip again, and
    # naming it as rerun would report a flaky case where there is none.
    string(FIND "${output}" "[       OK ] ${case} (" ok_at)
    string(FIND "${output}" "[  SKIPPED ] ${case} (" skipped_at)
    if(NOT ok_at EQUAL -1 OR NOT skipped_at EQUAL -1)
        continue()
    endif()
    math(EXPR rerun_count "${rerun_count} + 1")
    # Alone: the shard variables must not split a one-case run.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=GTEST_TOTAL_SHARDS --unset=GTEST_SHARD_INDEX
                            ${EMULATOR} "${EXE}" ${ARGS} "--gtest_filter=${case}"
                    RESULT_VARIABLE case_rc OUTPUT_VARIABLE case_out ERROR_VARIABLE case_out)
    if(case_rc EQUAL 0)
        message("PENDULUM-RERUN-PASSED ${case} (did not pass in its shard, passed alone)")
    else()
        message("${case_out}")
        message("PENDULUM-RERUN-FAILED ${case} (failed in its shard and alone, exit ${case_rc})")
        list(APPEND failed_alone "${case}")
    endif()
endforeach()

if(failed_alone)
    list(JOIN failed_alone ", " names)
    message(FATAL_ERROR "failed: ${names}")
endif()
# Every case passed, yet the program failed: its end (global tear-down, a leak check, a crash on
# exit) is at fault, and no case alone can tell.
if(rerun_count EQUAL 0)
    message(FATAL_ERROR "every case of the shard passed, but the program ended with ${rc}")
endif()
