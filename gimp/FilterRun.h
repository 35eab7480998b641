// One run of a filter on a layer, and the About box, through the worker
// client: the part of the GIMP plug-in both GIMP fronts share. The front
// gathers what its GIMP's calls give (sizes, bounds, buffers, colours) and
// merges the shadow afterwards.
#pragma once

#include <gegl.h>

#include <functional>
#include <string>

#include "gimp/Handover.h"

namespace matteforger::gimpfront {

struct LayerRun {
    std::string plugin;  // the .8bf
    bool ours = true;    // the built plug-in, which filters in place
    std::string title;   // for the progress bar
    GeglBuffer* layer = nullptr;
    GeglRectangle bounds = {0, 0, 0, 0};  // the selection's bounds on the layer
    Handover handover;                    // width, height and colours still to fill
    double foreground[3] = {0, 0, 0};     // 0..1 per component
    double background[3] = {1, 1, 1};
};

// Runs the filter. Empty on success, with the result in the buffer `shadow`
// gives for the bounds; else the message for GIMP, the layer unchanged.
std::string RunFilter(LayerRun run, const std::function<GeglBuffer*()>& shadow);

// The plug-in's own About box through Wine when asked from the menu with a
// display; otherwise a GIMP message. Empty, or what went wrong.
std::string ShowAbout(bool interactive);

}  // namespace matteforger::gimpfront
