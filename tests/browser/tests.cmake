# libjpeg, giflib and libtiff write the conversion's inputs and decode its outputs.
target_link_libraries(${lib}_tests PRIVATE ${JPEG_LIBRARIES} gif tiff)
