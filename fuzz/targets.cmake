# The fuzz targets: each is <Name>Fuzz.cpp here, with its committed seeds in
# corpus/<Name>/. The one list: the fuzz build makes them, the native build
# replays their seeds as tests, and ./dev fuzz searches them (it reads the
# copy the native build writes, build/fuzz-targets.txt).
set(MF_FUZZ_TARGETS Conversion Text Decimal PngCheck HostRows Colour)
