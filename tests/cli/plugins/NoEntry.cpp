// A module that loads but is no filter: it has no PluginMain.
extern "C" __declspec(dllexport) int NotAFilter() { return 1; }
