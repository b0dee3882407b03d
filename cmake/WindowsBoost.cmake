# Boost for the Windows build: the headers of the system's Boost package, and
# Boost.Thread (the one part the server uses that is not header-only)
# compiled here from the Boost source package of the same version.
set(BRENVIK_BOOST_INCLUDE /usr/include CACHE PATH "Folder that holds the system's boost/ headers")
set(BRENVIK_BOOST_SOURCE "" CACHE PATH "Boost source tree to compile Boost.Thread from")

if(NOT EXISTS ${BRENVIK_BOOST_INCLUDE}/boost/version.hpp)
  message(FATAL_ERROR "No Boost headers in ${BRENVIK_BOOST_INCLUDE}")
endif()
set(BOOST_THREAD_SOURCE ${BRENVIK_BOOST_SOURCE}/libs/thread/src)
if(NOT EXISTS ${BOOST_THREAD_SOURCE}/win32/thread.cpp)
  message(FATAL_ERROR "No Boost.Thread source in '${BRENVIK_BOOST_SOURCE}' (scripts/fetch-boost-source fetches it)")
endif()

# The headers are seen through a folder that holds only boost/, so that none
# of the system's own C and C++ headers is mixed into the cross build.
set(BOOST_HEADERS_ONLY ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${BOOST_HEADERS_ONLY})
file(CREATE_LINK ${BRENVIK_BOOST_INCLUDE}/boost ${BOOST_HEADERS_ONLY}/boost SYMBOLIC)

add_library(boost_headers INTERFACE)
target_include_directories(boost_headers SYSTEM INTERFACE ${BOOST_HEADERS_ONLY})
target_compile_definitions(boost_headers INTERFACE BOOST_THREAD_USE_LIB)
target_link_libraries(boost_headers INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS boost_headers)
# Boost.System is header-only.
add_library(Boost::system ALIAS boost_headers)

add_library(boost_thread STATIC
  ${BOOST_THREAD_SOURCE}/win32/thread.cpp
  ${BOOST_THREAD_SOURCE}/win32/thread_primitives.cpp
  ${BOOST_THREAD_SOURCE}/win32/tss_pe.cpp
  ${BOOST_THREAD_SOURCE}/future.cpp)
target_compile_definitions(boost_thread PRIVATE BOOST_THREAD_BUILD_LIB)
# Another project's code: its warnings are not ours to fix, and its files
# were not written to be compiled as one.
target_compile_options(boost_thread PRIVATE -w)
set_target_properties(boost_thread PROPERTIES UNITY_BUILD OFF)
target_link_libraries(boost_thread PUBLIC boost_headers)
add_library(Boost::thread ALIAS boost_thread)
