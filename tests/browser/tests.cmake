# libjpeg, giflib and libtiff write the conversion's inputs and decode its outputs.
target_link_libraries(${lib}_tests PRIVATE ${JPEG_LIBRARIES} gif tiff)
# The build's own program folder, whose help pages the help command must find.
target_compile_definitions(${lib}_tests PRIVATE LUMI_PROGRAM_DIR="${PROJECT_BINARY_DIR}/bin")
add_dependencies(${lib}_tests help_files)
