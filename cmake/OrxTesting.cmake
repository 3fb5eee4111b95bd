# orx_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# Builds one GoogleTest program and registers each of its tests with CTest.
# Tests that only make sense on one OS carry the label "linux-only" or
# "windows-only"; the test script skips the other OS's label.
function(orx_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orx_gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    ORX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props LABELS "${ARG_LABELS}")
  if(NOT ARG_LABELS)
    set(props LABELS "all-os")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${props})
endfunction()

# orx_add_test_folder(<name> LIBS <targets...> [FOLDERS <sub-folders...>])
# One test program of the folder's *.cpp files, and those of the sub-folders
# named by FOLDERS. Files named Linux*Test.cpp or Windows*Test.cpp go into
# programs of their own labelled "linux-only" or "windows-only": they check
# one OS's behaviour of the platform layer and are skipped on the other OS.
function(orx_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS;FOLDERS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder ${ARG_FOLDERS})
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  set(all)
  set(linux_only)
  set(windows_only)
  foreach(dir ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND all ${found})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/Linux*Test.cpp)
    list(APPEND linux_only ${found})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/Windows*Test.cpp)
    list(APPEND windows_only ${found})
  endforeach()
  set(common ${all})
  if(linux_only OR windows_only)
    list(REMOVE_ITEM common ${linux_only} ${windows_only})
  endif()
  if(common)
    orx_add_gtest(${name} SOURCES ${common} LIBS ${ARG_LIBS})
  endif()
  if(linux_only)
    orx_add_gtest(${name}_linux SOURCES ${linux_only} LIBS ${ARG_LIBS} LABELS linux-only)
  endif()
  if(windows_only)
    orx_add_gtest(${name}_windows SOURCES ${windows_only} LIBS ${ARG_LIBS} LABELS windows-only)
  endif()
endfunction()
