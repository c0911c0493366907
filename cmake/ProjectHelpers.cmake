# rc_library(name SOURCES ... DEPS ...): one static library per layout folder.
# Sources are listed by the folder, headers are included as "folder/file.h".
function(rc_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    if(ARG_SOURCES)
        list(FILTER ARG_SOURCES EXCLUDE REGEX "^$")
        add_library(${name} STATIC ${ARG_SOURCES})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# rc_test(folder DEPS ...): every tests/<folder>/**/*_test.cpp becomes one test binary;
# its GoogleTest cases are registered one by one, labelled after the folder.
# NAME: the label and target prefix when not the folder's (for a subfolder of its own);
# EXCLUDE: subfolders of <folder> that another rc_test takes.
# HEAVY: stems of test files whose fake recorder streams tens of MB/s; they share one
# resource lock so that `ctest -j` never runs two of them side by side, and a longer timeout:
# they judge what the recorder sent, which a loaded machine slows.
function(rc_test folder)
    cmake_parse_arguments(ARG "" "NAME" "DEPS;EXTRA_SOURCES;EXCLUDE;HEAVY" ${ARGN})
    if(NOT ARG_NAME)
        set(ARG_NAME ${folder})
    endif()
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
    foreach(sub ${ARG_EXCLUDE})
        list(FILTER test_sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${sub}/")
    endforeach()
    foreach(src ${test_sources})
        get_filename_component(stem ${src} NAME_WE)
        set(target ${ARG_NAME}_${stem})
        add_executable(${target} ${src} ${ARG_EXTRA_SOURCES})
        target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
        set(lock)
        if(stem IN_LIST ARG_HEAVY)
            set(lock RESOURCE_LOCK fast_recorder_stream TIMEOUT 300)
        endif()
        gtest_discover_tests(${target}
            PROPERTIES LABELS ${ARG_NAME} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${lock}
            DISCOVERY_TIMEOUT 30)
    endforeach()
endfunction()
