# Third-party dependencies. Only header-only Boost is used, so the Windows
# build needs no Boost binaries; zlib is linked directly for gzip archives.
find_package(Threads REQUIRED)

if(CMAKE_CROSSCOMPILING)
  # The Debian header packages install into /usr/include, which must not be
  # put on the cross compiler's path as a whole (it holds glibc's headers).
  # Expose only the header-only libraries through a folder of links.
  set(ORX_SHIM ${CMAKE_BINARY_DIR}/third_party_include)
  file(MAKE_DIRECTORY ${ORX_SHIM})
  foreach(lib boost flatbuffers)
    if(NOT EXISTS ${ORX_SHIM}/${lib})
      file(CREATE_LINK /usr/include/${lib} ${ORX_SHIM}/${lib} SYMBOLIC)
    endif()
  endforeach()
  foreach(hdr pugixml.hpp pugiconfig.hpp)
    if(EXISTS /usr/include/${hdr} AND NOT EXISTS ${ORX_SHIM}/${hdr})
      file(CREATE_LINK /usr/include/${hdr} ${ORX_SHIM}/${hdr} SYMBOLIC)
    endif()
  endforeach()
  add_library(orx_thirdparty INTERFACE)
  target_include_directories(orx_thirdparty SYSTEM INTERFACE ${ORX_SHIM})
  target_compile_definitions(orx_thirdparty INTERFACE
    _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX BOOST_ALL_NO_LIB)
  find_package(ZLIB REQUIRED)
  target_link_libraries(orx_thirdparty INTERFACE ZLIB::ZLIB ws2_32 mswsock)
else()
  find_package(Boost 1.74 REQUIRED)
  find_package(ZLIB REQUIRED)
  add_library(orx_thirdparty INTERFACE)
  target_link_libraries(orx_thirdparty INTERFACE Boost::headers ZLIB::ZLIB)
  target_compile_definitions(orx_thirdparty INTERFACE BOOST_ALL_NO_LIB)
endif()
target_compile_definitions(orx_thirdparty INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_BIND_GLOBAL_PLACEHOLDERS)
target_link_libraries(orx_thirdparty INTERFACE Threads::Threads)

# pugixml (the settings reader in foundation, the advisor): Debian's package
# on Linux; for the Windows build scripts/setup.sh unpacks Debian's source
# package of the same version under build/third_party, and it is built here
# with the cross compiler.
if(CMAKE_CROSSCOMPILING)
  set(ORX_THIRD_PARTY_DIR ${PROJECT_SOURCE_DIR}/build/third_party CACHE PATH "Unpacked third-party sources")
  file(GLOB pugixml_source_dirs ${ORX_THIRD_PARTY_DIR}/pugixml-*/src)
  if(NOT pugixml_source_dirs)
    message(FATAL_ERROR "pugixml sources not found under ${ORX_THIRD_PARTY_DIR}: every program reads its settings "
                        "with pugixml; get them with scripts/setup.sh")
  endif()
  list(GET pugixml_source_dirs 0 pugixml_src)
  add_library(orx_pugixml STATIC ${pugixml_src}/pugixml.cpp)
  target_include_directories(orx_pugixml SYSTEM BEFORE PUBLIC ${pugixml_src})
else()
  find_package(pugixml REQUIRED)
  add_library(orx_pugixml INTERFACE)
  if(TARGET pugixml::pugixml)
    target_link_libraries(orx_pugixml INTERFACE pugixml::pugixml)
  else()
    target_link_libraries(orx_pugixml INTERFACE pugixml)
  endif()
endif()

find_program(ORX_FLATC flatc)
find_program(ORX_PYTHON3 python3)
