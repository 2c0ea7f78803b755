# AVI frames are decoded by FFmpeg's libraries behind the AVIFile layer.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
target_link_libraries(lumi_platform PUBLIC PkgConfig::FFMPEG)
