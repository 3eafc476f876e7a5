# Every outside library is found once here, so each folder only names targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET GLOBAL libavcodec)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET GLOBAL libavutil)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET GLOBAL libswscale)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET GLOBAL libplist-2.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
pkg_check_modules(DMTX REQUIRED IMPORTED_TARGET GLOBAL libdmtx)
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET GLOBAL zbar)
pkg_check_modules(SPANDSP IMPORTED_TARGET GLOBAL spandsp)

# Standalone Asio is header only.
add_library(samblor_asio INTERFACE)
target_compile_definitions(samblor_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(samblor_asio INTERFACE Threads::Threads)

if(NOT SAMBLOR_FUZZ)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()

if(SAMBLOR_UI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets OpenGL OpenGLWidgets Multimedia MultimediaWidgets Svg Test DBus Network)
endif()
