# Our RSP library, a shared object loaded with the program like the original
# closed librsp.so. It knows the core only through the RSP_SETUP record.
# Its signal-processor core is also a static library of its own, so tests
# can drive the processor directly.
add_library(rsp_core STATIC ${CMAKE_CURRENT_SOURCE_DIR}/plugins/rsp/su.cpp ${CMAKE_CURRENT_SOURCE_DIR}/plugins/rsp/vu.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/plugins/rsp/blocks.cpp)
target_include_directories(rsp_core SYSTEM PRIVATE ${XBYAK_INCLUDE_DIR})
target_include_directories(rsp_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(rsp_core PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON)
add_library(rsp SHARED ${CMAKE_CURRENT_SOURCE_DIR}/plugins/rsp/rsp.cpp)
target_include_directories(rsp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(rsp PRIVATE rsp_core)
set_target_properties(rsp PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(vellin_core PUBLIC rsp)
