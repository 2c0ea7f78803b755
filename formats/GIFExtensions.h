// The extension blocks that stand in front of a GIF frame (graphic control,
// plain text, comment, application data with the animation loop count) and
// the two registries that map a block's label, and an application block's
// identifier, to the class that reads it.
#pragma once

#include "formats/GIFImage.h"
#include "platform/ByteCursor.h"

namespace lumi::formats {

class TGIFExtension;
struct TGIFExtensionClassInfo;
// A class of extension, as the registries hold it; nullptr is "no class".
using TGIFExtensionClass = const TGIFExtensionClassInfo*;

struct TGIFExtensionClassInfo {
    const char* Name;
    // Creates an object of the class for a frame.
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage& frame);
    // The class that is to read the block at the stream position, asked of
    // the class self (the stream stands after the label byte).
    TGIFExtensionClass (*FindExtension)(TGIFExtensionClass self, TGIFStream& stream);
};

// Labels of the blocks, the byte after the introducer "!".
constexpr std::uint8_t bsPlainTextExtension = 0x01;
constexpr std::uint8_t bsGraphicControlExtension = 0xF9;
constexpr std::uint8_t bsCommentExtension = 0xFE;
constexpr std::uint8_t bsApplicationExtension = 0xFF;

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage& frame);

    int RequiredVersion() const override { return 2; }
    virtual std::uint8_t GetExtensionType() const = 0;
    virtual TGIFExtensionClass ClassType() const = 0;
    TGIFSubImage& SubImage() const { return *FSubImage; }

    // The class for the block whose "!" has just been read, or nullptr; the
    // stream is left where it was.
    static TGIFExtensionClass ResolveExtensionClass(TGIFStream& stream);
    // Reads the introducer and the label; answers the label and reports a
    // wrong introducer through introducerOk.
    static std::uint8_t ReadExtensionLabel(TGIFStream& stream, bool& introducerOk);

protected:
    // Checks introducer and label for the class's own LoadFromStream.
    void ReadOwnLabel(TGIFStream& stream);
    void WriteOwnLabel(TGIFStream& stream);

private:
    TGIFSubImage* FSubImage;
};

// The block that carries a frame's delay, disposal and transparent colour.
class TGIFGraphicControlExtension final : public TGIFExtension {
public:
    static const TGIFExtensionClassInfo ClassInfo;
    explicit TGIFGraphicControlExtension(TGIFSubImage& frame);
    ~TGIFGraphicControlExtension() override;

    std::uint8_t GetExtensionType() const override { return bsGraphicControlExtension; }
    TGIFExtensionClass ClassType() const override { return &ClassInfo; }
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;

    bool Transparent() const { return FBlock[1] & 0x01; }
    std::uint8_t Disposal() const { return (FBlock[1] & 0x1C) >> 2; }
    bool UserInput() const { return FBlock[1] & 0x02; }
    // Hundredths of a second.
    std::uint16_t Delay() const { return platform::TByteCursor(FBlock.data() + 2, 2).ReadU16LE(); }
    std::uint8_t TransparentColorIndex() const { return FBlock[4]; }
    // Taken when inside the frame's active colour table (or that table is
    // empty); otherwise the warning "Invalid color index" and 0.
    void SetTransparentColorIndex(int index);
    // The six bytes after the label: size, packed, delay (2), index, terminator.
    const std::array<std::uint8_t, 6>& Block() const { return FBlock; }

private:
    std::array<std::uint8_t, 6> FBlock{4, 0, 0, 0, 0, 0};
};

// The plain-text block: a text grid drawn onto the logical screen.
class TGIFTextExtension final : public TGIFExtension {
public:
    static const TGIFExtensionClassInfo ClassInfo;
    using TGIFExtension::TGIFExtension;

    std::uint8_t GetExtensionType() const override { return bsPlainTextExtension; }
    TGIFExtensionClass ClassType() const override { return &ClassInfo; }
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;

    QStringList Text;
    // Size (12), grid left, top, width, height (2 each), cell width, cell
    // height, foreground and background index.
    std::array<std::uint8_t, 13> Header{12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

class TGIFCommentExtension final : public TGIFExtension {
public:
    static const TGIFExtensionClassInfo ClassInfo;
    using TGIFExtension::TGIFExtension;

    std::uint8_t GetExtensionType() const override { return bsCommentExtension; }
    TGIFExtensionClass ClassType() const override { return &ClassInfo; }
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;

    QStringList Text;
};

using TGIFApplicationIdentifier = std::array<std::uint8_t, 11>;

// An application block: an 8-byte identifier, a 3-byte authentication code
// and data that the concrete kinds read and write.
class TGIFApplicationExtension : public TGIFExtension {
public:
    static const TGIFExtensionClassInfo ClassInfo;
    explicit TGIFApplicationExtension(TGIFSubImage& frame);

    std::uint8_t GetExtensionType() const override { return bsApplicationExtension; }
    TGIFExtensionClass ClassType() const override { return &ClassInfo; }
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;
    // The data sub-blocks. This class knows no data: a block that resolves
    // to it (an unusual block size) cannot be read.
    virtual void SaveData(TGIFStream& stream);
    virtual void LoadData(TGIFStream& stream);

    TGIFApplicationIdentifier Identifier{};
};

// One data sub-block kept as it was read.
class TGIFBlock {
public:
    explicit TGIFBlock(std::uint8_t size) : FData(size) {}
    std::uint8_t Size() const { return static_cast<std::uint8_t>(FData.size()); }
    const std::vector<std::uint8_t>& Data() const { return FData; }
    void SaveToStream(TGIFStream& stream) const;
    void LoadFromStream(TGIFStream& stream);

private:
    std::vector<std::uint8_t> FData;
};

// Any application block without a registered identifier: its data
// sub-blocks are kept and written back byte for byte.
class TGIFUnknownAppExtension final : public TGIFApplicationExtension {
public:
    static const TGIFExtensionClassInfo ClassInfo;
    using TGIFApplicationExtension::TGIFApplicationExtension;

    TGIFExtensionClass ClassType() const override { return &ClassInfo; }
    void SaveData(TGIFStream& stream) override;
    void LoadData(TGIFStream& stream) override;

    std::vector<std::unique_ptr<TGIFBlock>> Blocks;
};

// The animation loop count of "NETSCAPE2.0" and "ANIMEXTS1.0".
class TGIFAppExtNSLoop final : public TGIFApplicationExtension {
public:
    static const TGIFExtensionClassInfo ClassInfo;
    explicit TGIFAppExtNSLoop(TGIFSubImage& frame);

    TGIFExtensionClass ClassType() const override { return &ClassInfo; }
    void SaveData(TGIFStream& stream) override;
    void LoadData(TGIFStream& stream) override;

    std::uint16_t Loops = 0;
};

// The extensions of one frame, in file order.
class TGIFExtensionList final : public TGIFList {
public:
    using TGIFList::TGIFList;
    TGIFExtension* Extensions(int index) const { return static_cast<TGIFExtension*>(Items(index)); }
    // Reads the extension blocks at the stream position and leaves the
    // stream at the first byte that is not an extension introducer. For a
    // frame that keeps only its control block the others are passed over.
    void LoadFromStream(TGIFStream& stream, TGIFSubImage& frame);

private:
    // One block whose "!" has been read, for a frame that keeps only its
    // control block; false at the end of the stream.
    bool SkipUnneeded(TGIFStream& stream, TGIFSubImage& frame);
};

// Label -> class; looked up from the last entry, so a later entry wins.
class TExtensionList {
public:
    void Add(TGIFExtensionClass extensionClass, std::uint8_t label);
    TGIFExtensionClass FindExtension(std::uint8_t label) const;

private:
    struct TEntry {
        TGIFExtensionClass Class;
        std::uint8_t Label;
    };
    std::vector<TEntry> FEntries;
};

// Application identifier (11 bytes, compared exactly) -> class.
class TAppExtensionList {
public:
    void Add(TGIFExtensionClass extensionClass, const TGIFApplicationIdentifier& identifier);
    TGIFExtensionClass FindExtension(const TGIFApplicationIdentifier& identifier) const;

private:
    struct TEntry {
        TGIFExtensionClass Class;
        TGIFApplicationIdentifier Identifier;
    };
    std::vector<TEntry> FEntries;
};

// The two registries, complete before any reader can run: they are built on
// first use under the language's thread-safe static initialisation and only
// read afterwards.
const TExtensionList& ExtensionRegistry();
const TAppExtensionList& AppExtensionRegistry();

TGIFApplicationIdentifier MakeApplicationIdentifier(const char (&text)[12]);

} // namespace lumi::formats
