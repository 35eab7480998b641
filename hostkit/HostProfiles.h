// Open-source hosts as the test host can play them: each profile fills the
// FilterRecord and drives the calls the way that host's own source does
// (docs/hosts.md names the files). A profile takes the user's picture as
// that host's user has it, hands the plug-in what the host would hand it,
// and writes the result back the way the host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/HostKit.h"

namespace hostkit {

// How a host scales its colour components and what it puts in the bytes.
enum class ColourComponents {
    byteScale,   // components 0..255, the same bytes in foreColor/backColor
    times257,    // components c * 257 (0..65535)
};

// When a host hands over the transparency plane.
enum class AlphaRule {
    whenPresent,      // the picture's alpha, if it has one, always
    always,           // every picture goes over as RGB with transparency
    whenTransparent,  // only when some pixel is not fully opaque
};

// Which filter case a host sets.
enum class CaseRule {
    fromPlanes,  // editable transparency (4/5) with alpha, flat (1/2) without
    none,        // filterCase left 0
};

// The rectangle a host filters.
enum class RectRule {
    whole,             // the whole picture, selection or not
    selectionBounds,   // the selection's bounding box, else the whole picture
    shortByOne,        // the whole picture less its last row and column
};

enum class FinishRule { always, onSuccess, never };

struct HostProfile {
    const char* name;
    bool onlyThirtyTwoBit;       // the host loads only 32-bit plug-ins
    bool grayPictures;           // gray pictures go over as gray (else the host has RGB only)
    bool sixteenBitPictures;     // the host takes 16-bit pictures (as an 8-bit copy: the mode flags say 8 bits)
    ColourComponents components;
    bool grayByteIsLuma;         // gray: foreColor/backColor = {gray of the colour, 0, 0, 0}
    unsigned char colourByte3;   // what byte 3 of foreColor/backColor holds
    bool fixedColours;           // white on black whatever the user chose
    AlphaRule alpha;
    CaseRule filterCase;
    RectRule rect;
    int columnBytes;             // reported in/outColumnBytes; -1: the delivered pixel's bytes
    bool supportsPadding;
    bool parametersWhenHeld;     // Parameters only when the host holds no parameters
    bool freshStateEachRun;      // data slot and parameters start empty on every run
    FinishRule finish;
    int outputFill;              // what the output buffer holds when delivered; -1: a copy of the input
    host::OSType hostSig;
};

// The profiles, in the order docs/hosts.md lists them.
const std::vector<HostProfile>& HostProfiles();
const HostProfile* FindProfile(const std::string& name);

struct Rgb8 {
    std::uint8_t red, green, blue;
};

// A user's picture: `gray` or RGB, the last plane transparency when
// `hasAlpha`; 16-bit samples on 0..32768.
struct UserPicture {
    Image image;
    bool gray = false;
    bool hasAlpha = false;
    std::vector<std::uint8_t> selection;  // width * height, 0 or 255; empty: no selection
};

// What one run handed over and what came of it.
struct ProfileOutcome {
    host::int16 result = 0;
    Image picture;                // the user's picture after the host wrote the result back
    host::Rect filterRect = {0, 0, 0, 0};
    host::int16 planes = 0;
    host::int16 imageMode = 0;
    host::int16 filterCase = 0;
    host::Boolean haveMask = 0;
    host::int32 inColumnBytes = 0;  // as seen by the plug-in when it converted
    host::RGBColor foreground = {0, 0, 0}, background = {0, 0, 0};
    std::vector<std::string> calls;  // "parameters", "prepare", "start", "continue", "finish", "advance"
};

// One host process: the plug-in's data slot and parameters live as long as
// this object, as they do in the host.
class ProfileHost {
public:
    ProfileHost(const HostProfile& profile, host::PluginMainProc entry);
    ProfileOutcome Run(const UserPicture& picture, Rgb8 fore, Rgb8 back);
    // A repeat with the last values in a new host process (GIMP's way):
    // no Parameters call, and the data slot and parameters handed back as
    // an earlier process saved them.
    ProfileOutcome RunWithLastValues(const UserPicture& picture, Rgb8 fore, Rgb8 back, host::intptr savedData,
                                     host::Handle savedParameters);
    Session& HostSession() { return session_; }

private:
    const HostProfile& profile_;
    Session session_;
    bool lastValues_ = false;
    host::intptr savedData_ = 0;
    host::Handle savedParameters_ = nullptr;
};

// The gray value 8bf-host style hosts put in byte 0 for a gray picture.
std::uint8_t GrayOfColour(Rgb8 colour);

}  // namespace hostkit
