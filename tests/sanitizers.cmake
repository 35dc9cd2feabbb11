# Sanitizer twins: tests built a second and a third time, under ThreadSanitizer and
# AddressSanitizer, as further targets of the same build tree instead of two more trees.
# A twin is a copy of a target with the sanitizer's flags; every library of this project
# that it links is twinned in turn (each once per sanitizer), while outside libraries
# (GoogleTest, threads) are shared. A twin test is named after its original with the
# suffix _tsan or _asan and carries the label of its sanitizer.

set(TESSALY_SANITIZER_TESTS "" CACHE STRING
    "Also build the engine's and the cores' tests under these sanitizers: thread, address")

set(_tessaly_twin_thread_suffix tsan)
set(_tessaly_twin_thread_flags -fsanitize=thread)
# tsan.supp: what ThreadSanitizer cannot see inside the C library.
set(_tessaly_twin_thread_env
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
set(_tessaly_twin_address_suffix asan)
set(_tessaly_twin_address_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
# The tests' own files check the libraries; instrumenting them for undefined behaviour too
# costs a third more compile time and finds nothing in the libraries. (ThreadSanitizer
# needs every file: it must see each synchronisation.)
set(_tessaly_twin_address_test_flags -fsanitize=address)
set(_tessaly_twin_address_env "ASAN_OPTIONS=detect_leaks=1" "UBSAN_OPTIONS=print_stacktrace=1")
# Line tables are all a sanitizer's report needs, and -O1 is what both sanitizers advise:
# each compiles much faster than the tree's own -O2 -g.
# The sanitizers' instrumentation at -O1 makes GCC 12 see uninitialised reads inside the
# standard library's own code (std::regex, std::function) that the plain build does not:
# the plain build keeps that warning for this project's code.
set(_tessaly_twin_common_flags -g1 -fno-omit-frame-pointer -Wno-maybe-uninitialized)
# The libraries' twins only: test code keeps the -O0 of its original
# (tessaly_test_definitions), which the twin copies.
set(_tessaly_twin_library_flags -O1)

# A link item of a twin: project targets are twinned, anything else is kept.
function(_tessaly_twin_item item kind out)
    set(result "${item}")
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
        _tessaly_twin_item("${CMAKE_MATCH_1}" ${kind} inner)
        set(result "$<LINK_ONLY:${inner}>")
    elseif(TARGET "${item}")
        get_target_property(imported ${item} IMPORTED)
        get_target_property(aliased ${item} ALIASED_TARGET)
        if(aliased)
            _tessaly_twin_item(${aliased} ${kind} result)
        elseif(NOT imported)
            tessaly_sanitizer_twin(${item} ${kind} result)
        endif()
    endif()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Makes (once) the twin of `target` for sanitizer `kind` and returns its name in `out`.
function(tessaly_sanitizer_twin target kind out)
    set(twin ${target}_${_tessaly_twin_${kind}_suffix})
    set(${out} ${twin} PARENT_SCOPE)
    if(TARGET ${twin})
        return()
    endif()

    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(sources "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(original_sources ${target} SOURCES)
        foreach(source IN LISTS original_sources)
            if(NOT source MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${source}")
                set(source "${source_dir}/${source}")
            endif()
            list(APPEND sources "${source}")
        endforeach()
    endif()
    if(type STREQUAL "EXECUTABLE")
        add_executable(${twin} ${sources})
    elseif(type STREQUAL "STATIC_LIBRARY")
        add_library(${twin} STATIC ${sources})
    elseif(type STREQUAL "OBJECT_LIBRARY")
        add_library(${twin} OBJECT ${sources})
    elseif(type STREQUAL "INTERFACE_LIBRARY")
        add_library(${twin} INTERFACE)
    else()
        message(FATAL_ERROR "no sanitizer twin for ${target}, a ${type}")
    endif()

    set(properties TESSALY_TEST_LOCKS TESSALY_TEST_SERIAL TESSALY_TEST_COST TESSALY_TEST_OWN_LAB
                   TESSALY_TEST_OWN_DISPLAY TESSALY_TEST_SHARDS
                   INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
                   INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES INTERFACE_LINK_OPTIONS
                   INTERFACE_LINK_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND properties INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                               COMPILE_FEATURES LINK_OPTIONS LINK_DIRECTORIES PRECOMPILE_HEADERS
                               TESSALY_TEST_CODE)
    endif()
    foreach(property IN LISTS properties)
        get_target_property(value ${target} ${property})
        if(value)
            set_property(TARGET ${twin} PROPERTY ${property} "${value}")
        endif()
    endforeach()
    # Options the original's folder gives its targets (the twin is made in another one).
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_directory_property(folder_options DIRECTORY ${source_dir} COMPILE_OPTIONS)
        target_compile_options(${twin} BEFORE PRIVATE ${folder_options})
    endif()

    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        if(type STREQUAL "INTERFACE_LIBRARY" AND property STREQUAL "LINK_LIBRARIES")
            continue()
        endif()
        get_target_property(items ${target} ${property})
        if(NOT items)
            continue()
        endif()
        set(twinned "")
        foreach(item IN LISTS items)
            _tessaly_twin_item("${item}" ${kind} twin_item)
            list(APPEND twinned "${twin_item}")
        endforeach()
        set_property(TARGET ${twin} PROPERTY ${property} "${twinned}")
    endforeach()
    # Precompiled headers are only reused between targets compiled alike: the twin reuses
    # those of the twin of the original's source.
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(pch_from ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        if(pch_from)
            tessaly_sanitizer_twin(${pch_from} ${kind} pch_from_twin)
            set_property(TARGET ${twin} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${pch_from_twin})
        endif()
    endif()
    get_target_property(dependencies ${target} MANUALLY_ADDED_DEPENDENCIES)
    if(dependencies)
        add_dependencies(${twin} ${dependencies})
    endif()

    # A test, or a target marked TESSALY_TEST_CODE (the tests' precompiled headers), is
    # compiled with the sanitizer's flags for tests.
    set(flags ${_tessaly_twin_${kind}_flags})
    set(test_code FALSE)
    if(type STREQUAL "EXECUTABLE")
        set(test_code TRUE)
    elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(test_code ${target} TESSALY_TEST_CODE)
    endif()
    if(test_code AND DEFINED _tessaly_twin_${kind}_test_flags)
        set(flags ${_tessaly_twin_${kind}_test_flags})
    endif()
    if(NOT test_code AND NOT type STREQUAL "INTERFACE_LIBRARY")
        # A library's twin compiles as a few files that each include several of its
        # sources: the headers they share are read once a batch instead of once a source.
        set_target_properties(${twin} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
        list(APPEND flags ${_tessaly_twin_library_flags})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        target_compile_options(${twin} PRIVATE ${_tessaly_twin_common_flags} ${flags})
    endif()
    if(type STREQUAL "EXECUTABLE")
        target_link_options(${twin} PRIVATE ${_tessaly_twin_${kind}_flags})
    endif()
endfunction()

# Twins every test of this folder whose name matches the pattern given for its sanitizer,
# for every sanitizer in TESSALY_SANITIZER_TESTS:
#   tessaly_sanitizer_tests(thread PATTERN address PATTERN)
function(tessaly_sanitizer_tests)
    cmake_parse_arguments(ARG "" "thread;address" "" ${ARGN})
    if(NOT TESSALY_SANITIZER_TESTS)
        return()
    endif()
    if(TESSALY_SANITIZE)
        message(FATAL_ERROR "TESSALY_SANITIZER_TESTS needs a tree without TESSALY_SANITIZE")
    endif()
    get_directory_property(targets BUILDSYSTEM_TARGETS)
    foreach(kind IN LISTS TESSALY_SANITIZER_TESTS)
        if(NOT DEFINED _tessaly_twin_${kind}_suffix)
            message(FATAL_ERROR "unknown sanitizer '${kind}' in TESSALY_SANITIZER_TESTS")
        endif()
        foreach(test IN LISTS targets)
            if(NOT ARG_${kind} OR NOT test MATCHES "${ARG_${kind}}")
                continue()
            endif()
            get_target_property(pending ${test} TESSALY_TEST_PENDING)
            get_target_property(registered ${test} TESSALY_TEST_REGISTERED)
            get_target_property(plain_only ${test} TESSALY_TEST_PLAIN_ONLY)
            if(plain_only OR (NOT registered AND NOT pending))
                continue()
            endif()
            # ThreadSanitizer checks what threads share: only tests of code that runs them.
            get_target_property(threads ${test} TESSALY_TEST_THREADS)
            if(kind STREQUAL "thread" AND NOT threads)
                continue()
            endif()
            tessaly_sanitizer_twin(${test} ${kind} twin)
            set_property(TARGET ${test} APPEND PROPERTY TESSALY_TEST_TWINS ${twin})
            tessaly_register_test(${twin} ${twin} LABELS ${kind}
                                  ENVIRONMENT ${_tessaly_twin_${kind}_env})
        endforeach()
    endforeach()
    # A test that runs as its twins only is not built as it is; one that got no twin runs as
    # it is.
    foreach(test IN LISTS targets)
        get_target_property(pending ${test} TESSALY_TEST_PENDING)
        if(NOT pending)
            continue()
        endif()
        get_target_property(twins ${test} TESSALY_TEST_TWINS)
        if(twins)
            set_target_properties(${test} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        else()
            tessaly_register_test(${test} ${test})
        endif()
    endforeach()
endfunction()
