# Every outside library the tree uses, found once. scripts/setup installs them all.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(ZLIB REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(X11 REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(FFMPEG REQUIRED libavformat libavcodec libswresample libavutil)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
pkg_check_modules(HUNSPELL REQUIRED IMPORTED_TARGET hunspell)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi xtst)
pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
pkg_check_modules(GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

# FFmpeg's headers only: platform/audio loads the libraries when audio is first decoded, encoded
# or resampled (FFmpegLibrary), so processes that never do pay nothing for them at start.
add_library(harkener_ffmpeg_headers INTERFACE)
target_include_directories(harkener_ffmpeg_headers INTERFACE ${FFMPEG_INCLUDE_DIRS})
target_compile_options(harkener_ffmpeg_headers INTERFACE ${FFMPEG_CFLAGS_OTHER})
target_link_libraries(harkener_ffmpeg_headers INTERFACE ${CMAKE_DL_LIBS})

# oneDNN: Debian's CMake package wants OpenCL, so use the plain library.
find_library(DNNL_LIBRARY NAMES dnnl REQUIRED)
find_path(DNNL_INCLUDE_DIR NAMES dnnl.h oneapi/dnnl/dnnl.h REQUIRED)
add_library(harkener_dnnl UNKNOWN IMPORTED)
set_target_properties(harkener_dnnl PROPERTIES IMPORTED_LOCATION ${DNNL_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${DNNL_INCLUDE_DIR})

# OpenFst has no pkg-config file on Debian.
find_library(FST_LIBRARY NAMES fst REQUIRED)
add_library(harkener_fst UNKNOWN IMPORTED)
set_target_properties(harkener_fst PROPERTIES IMPORTED_LOCATION ${FST_LIBRARY})

find_package(Protobuf QUIET)
