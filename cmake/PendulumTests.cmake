# How the GoogleTest programs become CTest entries.
#
#   pendulum_add_gtests(<target> [PREFIX <p>] [EXTRA_ARGS <a>...] [FILTER <gtest filter>]
#                       [SERIAL <gtest filter>] [SHARDS <n>] [TIMEOUT <s>] [LIST_NAME <name>]
#                       [PROPERTIES <name> <value>...])
#
# Linux: one entry per case (gtest_discover_tests); scripts/test-linux.sh runs them in parallel,
# each on a virtual display of its own that the program takes from the run's pool
# (tests/common/TestDisplayPool.cpp). Cases matching SERIAL run alone (RUN_SERIAL): the ones that measure time
# or callback durations, whose verdict must not share the machine with another test.
#
# Windows (cross-built, run under Wine): starting a Wine process costs seconds, so a program runs in
# SHARDS entries, each a share of its cases (GoogleTest's sharding), through RunGTestShard.cmake,
# which names the failing cases of a failed shard by running them alone.
#
# TIMEOUT (seconds, per entry) ends a hung case or shard instead of the whole run.
include(GoogleTest)

set(PENDULUM_TEST_TIMEOUT 300 CACHE STRING "Seconds a test case may take before CTest ends it")
set(PENDULUM_SHARD_TIMEOUT 1500 CACHE STRING "Seconds a shard of a test program may take under Wine")

function(pendulum_add_gtests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;FILTER;SERIAL;SHARDS;TIMEOUT;LIST_NAME"
                          "EXTRA_ARGS;PROPERTIES")
    if(NOT arg_SHARDS)
        set(arg_SHARDS 2)
    endif()
    if(NOT arg_LIST_NAME)
        set(arg_LIST_NAME "${target}${arg_PREFIX}")
        string(MAKE_C_IDENTIFIER "${arg_LIST_NAME}" arg_LIST_NAME)
    endif()

    if(WIN32)
        if(NOT arg_TIMEOUT)
            set(arg_TIMEOUT ${PENDULUM_SHARD_TIMEOUT})
        endif()
        set(filter "${arg_FILTER}")
        set(name_prefix "${arg_PREFIX}")
        if(NOT name_prefix)
            set(name_prefix "${target}.")
        endif()
        foreach(index RANGE 1 ${arg_SHARDS})
            math(EXPR zero_based "${index} - 1")
            set(name "${name_prefix}shard-${index}-of-${arg_SHARDS}")
            add_test(NAME ${name}
                     COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}>
                             "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                             "-DARGS=${arg_EXTRA_ARGS}" "-DFILTER=${filter}"
                             -P ${PROJECT_SOURCE_DIR}/cmake/RunGTestShard.cmake)
            if(arg_PROPERTIES)
                set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
            endif()
            set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                         GTEST_TOTAL_SHARDS=${arg_SHARDS} GTEST_SHARD_INDEX=${zero_based})
            set_property(TEST ${name} PROPERTY TIMEOUT ${arg_TIMEOUT})
        endforeach()
        return()
    endif()

    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT ${PENDULUM_TEST_TIMEOUT})
    endif()
    set(common TEST_PREFIX "${arg_PREFIX}" DISCOVERY_MODE PRE_TEST)
    if(arg_EXTRA_ARGS)
        list(APPEND common EXTRA_ARGS ${arg_EXTRA_ARGS})
    endif()
    set(properties ${arg_PROPERTIES} TIMEOUT ${arg_TIMEOUT})

    # The parallel part: everything the filter takes that SERIAL does not.
    set(parallel_filter "${arg_FILTER}")
    if(arg_SERIAL)
        # GoogleTest's filter: positive patterns, then '-' and the negative ones, ':'-separated.
        if(parallel_filter MATCHES "-")
            set(parallel_filter "${parallel_filter}:${arg_SERIAL}")
        elseif(parallel_filter)
            set(parallel_filter "${parallel_filter}-${arg_SERIAL}")
        else()
            set(parallel_filter "-${arg_SERIAL}")
        endif()
    endif()
    set(filter_args)
    if(parallel_filter)
        set(filter_args TEST_FILTER "${parallel_filter}")
    endif()
    gtest_discover_tests(${target} ${common} ${filter_args} TEST_LIST ${arg_LIST_NAME}
                         PROPERTIES ${properties})

    if(arg_SERIAL)
        if(arg_FILTER)
            message(FATAL_ERROR "pendulum_add_gtests: FILTER and SERIAL together are not supported")
        endif()
        gtest_discover_tests(${target} ${common} TEST_FILTER "${arg_SERIAL}" TEST_LIST ${arg_LIST_NAME}_serial
                             PROPERTIES ${properties} RUN_SERIAL TRUE)
    endif()
endfunction()
