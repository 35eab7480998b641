// One run of a filter on a layer, and the About box, through the worker
// client: the part of the GIMP plug-in both GIMP fronts share. The front
// gathers what its GIMP's calls give (sizes, bounds, buffers, colours) and
// merges the shadow afterwards.
#pragma once

#include <gegl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gimp/Handover.h"

namespace matteforger::gimpfront {

// What a run mode asks of the filter. Interactive: its dialog, when there
// is a display to show it on, opened with the parameters kept from the
// last interactive run. With last values and non-interactive (a script):
// the kept parameters replayed, no dialog; with none kept, the filter's
// defaults. Only an interactive run's choice is kept, as GIMP keeps its
// own filters' last values.
struct ModePlan {
    bool dialog = false;
    bool keep = false;  // the settings the run leaves are kept for the next
};
ModePlan PlanFor(bool interactive, bool display);

// Kept parameters as GIMP's store holds them: the settings tied to the
// plug-in file (its name and size), so another file under the same
// procedure never gets them. Empty when there is nothing to keep.
std::vector<std::uint8_t> ToKeep(const std::string& plugin, const std::vector<std::uint8_t>& settings);
// The settings when `kept` is this plug-in's; false otherwise (nothing
// kept, another file's, damaged).
bool FromKept(const std::string& plugin, const std::vector<std::uint8_t>& kept, std::vector<std::uint8_t>* settings);

// Whether the plug-in can show a window: a display to show it on.
bool HaveDisplay();

struct LayerRun {
    std::string plugin;  // the .8bf
    std::string entryPoint;  // the filter's in it, as its property list names it; empty: PluginMain
    bool ours = true;    // the built plug-in, which filters in place
    std::string title;   // for the progress bar
    GeglBuffer* layer = nullptr;
    GeglRectangle bounds = {0, 0, 0, 0};  // the selection's bounds on the layer
    Handover handover;                    // width, height and colours still to fill
    double foreground[3] = {0, 0, 0};     // 0..1 per component
    double background[3] = {1, 1, 1};
    // The image's selection (its channel's buffer) and where the layer lies
    // in the image; null when nothing is selected. It reaches the filter as
    // its mask; GIMP's merge of the shadow applies it.
    GeglBuffer* selection = nullptr;
    int offsetX = 0, offsetY = 0;
    bool dialog = false;  // the filter may show its dialog
    bool haveSettings = false;
    std::vector<std::uint8_t> settings;  // to replay
};

// Runs the filter. Empty on success, with the result in the buffer `shadow`
// gives for the bounds and the settings the filter left in `wrote`; else
// the message for GIMP, the layer unchanged.
std::string RunFilter(LayerRun run, const std::function<GeglBuffer*()>& shadow, std::vector<std::uint8_t>* wrote);

// Whose About box: ours by default, else another filter's.
struct AboutOf {
    std::string plugin, entryPoint;  // empty plugin: ours
    std::string text;                // the GIMP message without a display: ours when empty
};

// The plug-in's own About box through Wine when asked from the menu with a
// display; otherwise a GIMP message. Empty, or what went wrong.
std::string ShowAbout(bool interactive, const AboutOf& about = {});

// gimprc's filter folders (matteforger-filters), as GIMP gives them; empty
// when unset. A PDB call: in GIMP 2.10's query and runs, GIMP 3's
// init_procedures and runs.
std::string GimprcFilterFolders();

}  // namespace matteforger::gimpfront
