# The portable build compiles the programs only: the test targets of the tree are configured but
# never built, so GoogleTest is satisfied by empty targets.
foreach(_vx_gtest gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_vx_gtest})
    add_library(GTest::${_vx_gtest} INTERFACE IMPORTED)
  endif()
endforeach()
set(GTest_FOUND TRUE)
