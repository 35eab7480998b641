// The callback suites a full host gives a filter beside the pixels: handles,
// buffers, properties, resources, descriptors (scripted and last-values
// runs), colour services, previews in the filter's own dialog, the basic
// suite and the filter's own error text. A Session owns one set and points
// its record at it before each run. Portable: memory through plain C++;
// the one Windows call (painting a preview into a device context) is
// DevicePainter, defined in HostSuitesWin32.cpp.
//
// What a filter asks for that the host cannot give answers an error and is
// named in Missing(), so a front end can say what was lacking instead of
// writing a picture the filter could not make properly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostapi/HostInterface.h"

namespace hostkit {

// ---- Descriptors as bytes ---------------------------------------------------
// One item a filter put into a descriptor. `type` is the value's type code
// ('long', 'doub', 'UntF', 'bool', 'TEXT', 'alis', 'enum', 'type', 'GlbC',
// 'Objc', 'GlbO', 'obj '); `number` holds integers, booleans, enumerated
// values, classes and counts; `real` floats; `unit` and `enumType` their
// qualifiers; `bytes` texts, aliases, references and nested descriptors.
struct DescriptorItem {
    host::DescriptorKeyID key = 0;
    host::DescriptorTypeID type = 0;
    std::uint32_t number = 0;
    double real = 0;
    host::DescriptorTypeID unit = 0;  // UntF unit, enum type, object class
    std::vector<std::uint8_t> bytes;
};

// The byte form of a descriptor a front end stores and gives back; the
// descriptor handle the filter sees holds exactly these bytes.
std::vector<std::uint8_t> EncodeDescriptor(const std::vector<DescriptorItem>& items);
// False (and nothing in `items`) for bytes that are not a whole descriptor.
bool DecodeDescriptor(const std::vector<std::uint8_t>& bytes, std::vector<DescriptorItem>* items);

// ---- Colour spaces ------------------------------------------------------------
// The spaces of the colour services, components on the hosts' 8-bit scales:
// RGB, CMYK, gray 0..255; XYZ 0..255 for 0 up to the D65 white's own
// values (so no sRGB colour is clipped); HSB and HSL hue 0..359, the rest
// 0..255; Lab L 0..255 for 0..100, a and b offset by 128.
enum ColourSpace : host::int16 {
    chosenSpace = -1,
    rgbSpace = 0,
    hsbSpace = 1,
    cmykSpace = 2,
    labSpace = 3,
    graySpace = 4,
    hslSpace = 5,
    xyzSpace = 6,
};
// In place; paramErr for a space that is none of the above.
host::OSErr ConvertColour(host::int16 from, host::int16 to, host::int16 components[4]);

// ---- Previews -------------------------------------------------------------------
// Rows to paint: top-down, 4 bytes a pixel (blue, green, red, 0), as a
// device-independent bitmap wants them.
struct PreviewRows {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgrx;
};
// Paints `rows` with its top left corner at (dstCol, dstRow) of the device
// context `platformContext` (an HDC).
using Painter =
    std::function<host::OSErr(const PreviewRows& rows, void* platformContext, host::int32 dstRow, host::int32 dstCol)>;
// The real device's painter (SetDIBitsToDevice); only the Windows build has it.
host::OSErr DevicePainter(const PreviewRows& rows, void* platformContext, host::int32 dstRow, host::int32 dstCol);
// A pixel map's rectangle as rows to paint: 8-bit RGB, gray, CMYK (as
// RGB) and the 16-bit gray and RGB modes. paramErr for a map that does not
// hold together (no base, empty rectangle or one outside its bounds, steps
// too small); errPlugInHostInsufficient for a mode we cannot paint.
host::OSErr PreviewFromPixelMap(const host::PSPixelMap& map, const host::VRect& rect, PreviewRows* rows);

// ---- The set ------------------------------------------------------------------------

// What the filter is told about the picture; Fill reads the rest off the record.
struct DocumentFacts {
    std::string title = "Untitled";
    std::string serial = "0";
};

class SuiteSet {
public:
    SuiteSet();
    ~SuiteSet();
    SuiteSet(const SuiteSet&) = delete;
    SuiteSet& operator=(const SuiteSet&) = delete;

    // Points every suite of `fr` at this set, for a new run: buffers,
    // resources, properties (also getPropertyObsolete), descriptors, colour
    // services, displayPixels, processEvent, channel ports, sSPBasic and
    // errorString (the basic suite also gives the handle suite, versions 1
    // and 2, and the buffer suite, version 1, by name); the handle suite only where the record has none (a test
    // may bring its own) and handles are offered. Clears the error text and the missing list; a
    // descriptor given to PlayDescriptor goes into the record once.
    void Fill(host::FilterRecord& fr);

    // The callbacks carry no context: they answer for the set in scope
    // (the last one filled otherwise).
    class Scope {
    public:
        explicit Scope(SuiteSet& set);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SuiteSet* previous_;
    };

    // What the filter wanted that the host lacks, one line each, first ask first.
    const std::vector<std::string>& Missing() const { return missing_; }
    // The filter's own words from errorString, when it returned
    // errReportString; empty otherwise.
    std::string ReportedError(host::int16 result) const;

    // Descriptors. The next run gets `bytes` (EncodeDescriptor's form) in
    // descriptorParameters; without a dialog (scripted, last values) unless
    // `showDialog`.
    void PlayDescriptor(const std::vector<std::uint8_t>& bytes, bool showDialog);
    // The bytes of the descriptor the filter left in the record (written
    // by it at Finish); empty when it left none or one that is not ours.
    std::vector<std::uint8_t> WrittenDescriptor() const;

    // Handles of this set's suite (pointer to a master record whose first
    // field is the data, as filters that dereference a handle expect).
    host::Handle NewHandle(const void* bytes, std::size_t size);
    bool IsHandle(host::Handle h) const { return handles_.count(h) != 0; }
    bool HandleBytes(host::Handle h, std::vector<std::uint8_t>* bytes) const;
    std::size_t LiveHandles() const { return handles_.size(); }
    std::size_t LiveBuffers() const { return buffers_.size(); }
    std::size_t LiveBlocks() const { return blocks_.size(); }
    // What handles, buffers and blocks may hold together; the record's
    // maxSpace at Fill unless set.
    void SetSpace(std::int64_t bytes)
    {
        space_ = bytes;
        spaceSet_ = true;
    }
    std::int64_t SpaceLeft() const { return space_ - held_; }

    // The resources the filter added, by type, in order.
    std::vector<std::vector<std::uint8_t>> Resources(host::OSType type) const;

    // Off: the record gets no handle suite from us, as from a host that has
    // none (the plug-in's own tests of its fallback handles). On by default.
    void OfferHandles(bool offer) { offerHandles_ = offer; }

    DocumentFacts& Document() { return document_; }
    // The colour picker without a dialog: answers the colour it was given,
    // or userCanceledErr when `cancels`.
    void SetPickerCancels(bool cancels) { pickerCancels_ = cancels; }
    void SetPainter(Painter painter) { painter_ = std::move(painter); }

    // The C entry points of the suites find their set here.
    static SuiteSet* Active() { return active_; }
    void NoteMissing(const std::string& what);

    // Used by the suites' entry points (HostSuites.cpp).
    struct Block;
    struct Master;
    struct Buffer;
    struct Reader;
    Master* FindHandle(host::Handle h) const;
    bool Reserve(std::int64_t bytes);
    void Release(std::int64_t bytes) { held_ -= bytes; }
    host::Handle NewHandleSized(host::int32 size);
    void DisposeHandle(host::Handle h);
    host::OSErr ResizeHandle(host::Handle h, host::int32 size);
    host::OSErr AllocateBuffer(std::int64_t size, host::BufferID* id);
    Buffer* FindBuffer(host::BufferID id) const;
    void FreeBuffer(host::BufferID id);
    std::map<host::OSType, std::vector<std::vector<std::uint8_t>>>& ResourceTable() { return resources_; }
    host::OSErr GetProperty(host::OSType signature, host::OSType key, host::int32 index, host::intptr* simple,
                            host::Handle* complex);
    host::OSErr SetProperty(host::OSType signature, host::OSType key);
    host::OSErr ColourServices(host::ColorServicesInfo* info);
    host::OSErr DisplayPixels(const host::PSPixelMap* source, const host::VRect* rect, host::int32 dstRow,
                              host::int32 dstCol, void* context);
    host::PIWriteDescriptor OpenWriter();
    std::vector<DescriptorItem>* Writer(host::PIWriteDescriptor token);
    host::OSErr CloseWriter(host::PIWriteDescriptor token, host::Handle* descriptor);
    host::PIReadDescriptor OpenReader(host::Handle descriptor, host::DescriptorKeyID* keyArray);
    Reader* FindReader(host::PIReadDescriptor token);
    host::OSErr CloseReader(host::PIReadDescriptor token);
    const void* NamedSuite(const char* name, host::int32 version) const;
    host::SPErr AllocateBlock(std::size_t size, void** block);
    std::size_t BlockSize(void* block) const;
    host::SPErr FreeBlock(void* block);
    host::SPErr ReallocateBlock(void* block, std::size_t size, void** newBlock);

private:
    static SuiteSet* active_;

    host::FilterRecord* record_ = nullptr;
    host::HandleProcs handleProcs_ = {};
    host::BufferProcs bufferProcs_ = {};
    host::ResourceProcs resourceProcs_ = {};
    host::PropertyProcs propertyProcs_ = {};
    host::ChannelPortProcs channelPortProcs_ = {};
    host::WriteDescriptorProcs writeProcs_ = {};
    host::ReadDescriptorProcs readProcs_ = {};
    host::PIDescriptorParameters descriptorParameters_ = {};
    host::SPBasicSuite basic_ = {};
    host::PSHandleSuite1 handleSuite1_ = {};
    host::PSHandleSuite2 handleSuite2_ = {};
    host::PSBufferSuite1 bufferSuite1_ = {};
    unsigned char errorString_[256] = {};

    std::map<host::Handle, std::unique_ptr<Master>> handles_;
    std::map<host::BufferID, std::unique_ptr<Buffer>> buffers_;
    std::map<void*, std::unique_ptr<Block>> blocks_;
    std::map<host::PIWriteDescriptor, std::vector<DescriptorItem>> writers_;
    std::map<host::PIReadDescriptor, std::unique_ptr<Reader>> readers_;
    std::uintptr_t nextToken_ = 1;
    std::map<host::OSType, std::vector<std::vector<std::uint8_t>>> resources_;
    std::vector<std::string> missing_;
    std::set<std::string> missingSeen_;
    std::vector<std::uint8_t> toPlay_;
    bool havePlay_ = false;
    bool playDialog_ = false;
    std::int64_t space_ = 256 << 20;
    bool spaceSet_ = false;
    std::int64_t held_ = 0;
    DocumentFacts document_;
    bool pickerCancels_ = false;
    bool offerHandles_ = true;
    Painter painter_;
};

}  // namespace hostkit
