// A library that must never be loaded from the working folder: a plug-in
// that imports it (Importer.cpp) loads only where it lies beside it.
extern "C" __declspec(dllexport) int PlantedAnswer() { return 42; }
