# Our RSP library, a shared object loaded with the program like the original
# closed librsp.so. It knows the core only through the RSP_SETUP record.
add_library(rsp SHARED ${CMAKE_CURRENT_SOURCE_DIR}/plugins/rsp/rsp.cpp)
target_include_directories(rsp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(rsp PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(vellin_core PUBLIC rsp)
