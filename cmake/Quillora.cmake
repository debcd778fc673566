# Libraries and test programs are made from the sources found in their folder, so that adding a file needs
# no edit of a shared list.

# The program's own code builds without a warning; tests, benches and third-party code are not held to it.
option(QUILLORA_WERROR "Treat warnings in the program's code as errors" ON)
function(quillora_strict target)
  if(QUILLORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(quillora_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS;PUBLIC_DEFS;PRIVATE_DEFS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
    target_compile_definitions(${name} INTERFACE ${ARG_PUBLIC_DEFS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  quillora_strict(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  target_compile_definitions(${name} PUBLIC ${ARG_PUBLIC_DEFS} PRIVATE ${ARG_PRIVATE_DEFS})
endfunction()

# One test program per area, labelled with the area's name. Test names never carry a parameter's printed value
# (a struct prints as its bytes, pointers among them, so the name would change with every build): a parameterised
# test is named by its index or, better, by the name its INSTANTIATE_TEST_SUITE_P gives each case.
function(quillora_tests area)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT srcs)
    return()
  endif()
  set(exe quillora_tests_${area})
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} quillora_test_support GTest::gtest GTest::gmock)
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${area})
endfunction()
