// GIF extension blocks, their resolution from a stream and the registries.
#include "formats/GIFExtensions.h"

#include <cstring>

namespace lumi::formats {

namespace {

const QString InvalidIntroducer = QStringLiteral("Invalid extension introducer");
const QString UnsupportedAppSize = QStringLiteral("Unsupported Application Extension block size");

template <class T> std::unique_ptr<TGIFExtension> CreateOf(TGIFSubImage& frame) {
    return std::make_unique<T>(frame);
}

TGIFExtensionClass AnswerSelf(TGIFExtensionClass self, TGIFStream&) {
    return self;
}

TGIFExtensionClass FindApplicationExtension(TGIFExtensionClass self, TGIFStream& stream) {
    const std::uint64_t start = stream.Position();
    const int size = ReadByte(stream);
    if (size < 0) return nullptr;
    if (size == 10) {
        std::uint8_t bytes[10];
        if (stream.Read(bytes, 10) == 10) return &TGIFUnknownAppExtension::ClassInfo;
        return nullptr;
    }
    if (size == 11) {
        TGIFApplicationIdentifier identifier;
        if (stream.Read(identifier.data(), identifier.size()) == identifier.size()) {
            TGIFExtensionClass found = AppExtensionRegistry().FindExtension(identifier);
            return found ? found : &TGIFUnknownAppExtension::ClassInfo;
        }
    }
    stream.Seek(start);
    // An identifier block of another size has no layout to read: the block
    // is skipped as an unknown extension.
    if (self == &TGIFApplicationExtension::ClassInfo) return nullptr;
    return self;
}

// Steps over data sub-blocks up to and including the terminator.
void SkipSubBlocks(TGIFStream& stream) {
    int size = ReadByte(stream);
    while (size > 0) {
        stream.Skip(static_cast<std::uint64_t>(size));
        size = ReadByte(stream);
    }
}

} // namespace

const TGIFExtensionClassInfo TGIFGraphicControlExtension::ClassInfo{
    "TGIFGraphicControlExtension", &CreateOf<TGIFGraphicControlExtension>, &AnswerSelf};
const TGIFExtensionClassInfo TGIFTextExtension::ClassInfo{"TGIFTextExtension", &CreateOf<TGIFTextExtension>,
                                                          &AnswerSelf};
const TGIFExtensionClassInfo TGIFCommentExtension::ClassInfo{"TGIFCommentExtension",
                                                             &CreateOf<TGIFCommentExtension>, &AnswerSelf};
const TGIFExtensionClassInfo TGIFApplicationExtension::ClassInfo{
    "TGIFApplicationExtension", &CreateOf<TGIFApplicationExtension>, &FindApplicationExtension};
const TGIFExtensionClassInfo TGIFUnknownAppExtension::ClassInfo{
    "TGIFUnknownAppExtension", &CreateOf<TGIFUnknownAppExtension>, &FindApplicationExtension};
const TGIFExtensionClassInfo TGIFAppExtNSLoop::ClassInfo{"TGIFAppExtNSLoop", &CreateOf<TGIFAppExtNSLoop>,
                                                         &FindApplicationExtension};

// ---- Base -----------------------------------------------------------------

TGIFExtension::TGIFExtension(TGIFSubImage& frame) : TGIFItem(frame.Image()), FSubImage(&frame) {}

TGIFExtensionClass TGIFExtension::ResolveExtensionClass(TGIFStream& stream) {
    const std::uint64_t start = stream.Position();
    const int label = ReadByte(stream);
    TGIFExtensionClass candidate = nullptr;
    if (label >= 0) {
        candidate = ExtensionRegistry().FindExtension(static_cast<std::uint8_t>(label));
        // Each answer consumes what it read, so the questions end.
        while (candidate) {
            TGIFExtensionClass answer = candidate->FindExtension(candidate, stream);
            if (answer == candidate) break;
            candidate = answer;
        }
    }
    stream.Seek(start);
    return candidate;
}

std::uint8_t TGIFExtension::ReadExtensionLabel(TGIFStream& stream, bool& introducerOk) {
    std::uint8_t bytes[2];
    ReadCheck(stream, bytes, 2);
    introducerOk = bytes[0] == '!';
    return bytes[1];
}

void TGIFExtension::ReadOwnLabel(TGIFStream& stream) {
    bool introducerOk = false;
    const std::uint8_t label = ReadExtensionLabel(stream, introducerOk);
    if (!introducerOk) GIFError(InvalidIntroducer);
    if (label != GetExtensionType())
        GIFError(QStringLiteral("Internal error: Extension Instance does not match Extension Label"));
}

void TGIFExtension::WriteOwnLabel(TGIFStream& stream) {
    const std::uint8_t bytes[2] = {'!', GetExtensionType()};
    stream.Write(bytes, 2);
}

// ---- Graphic control ------------------------------------------------------

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage& frame) : TGIFExtension(frame) {
    // The first one read for a frame governs it.
    if (!frame.GraphicControlExtension()) frame.SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (Transparent()) SubImage().SetTransparent(false);
    if (SubImage().GraphicControlExtension() == this) SubImage().SetGraphicControlExtension(nullptr);
}

void TGIFGraphicControlExtension::LoadFromStream(TGIFStream& stream) {
    ReadOwnLabel(stream);
    ReadCheck(stream, FBlock.data(), FBlock.size());
    if (Transparent()) SubImage().SetTransparent(true);
}

void TGIFGraphicControlExtension::SaveToStream(TGIFStream& stream) {
    WriteOwnLabel(stream);
    stream.Write(FBlock.data(), FBlock.size());
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int index) {
    const TGIFColorMap& colors = SubImage().ActiveColorMap();
    if (index >= 0 && (index < colors.Count() || colors.Count() == 0) && index <= 255) {
        FBlock[4] = static_cast<std::uint8_t>(index);
    } else {
        Warn(1, QStringLiteral("Invalid color index"));
        FBlock[4] = 0;
    }
}

// ---- Plain text and comment -----------------------------------------------

void TGIFTextExtension::LoadFromStream(TGIFStream& stream) {
    ReadOwnLabel(stream);
    ReadCheck(stream, Header.data(), Header.size());
    ReadTextBlocks(stream, Text, Image());
}

void TGIFTextExtension::SaveToStream(TGIFStream& stream) {
    WriteOwnLabel(stream);
    stream.Write(Header.data(), Header.size());
    WriteTextBlocks(stream, Text);
}

void TGIFCommentExtension::LoadFromStream(TGIFStream& stream) {
    ReadOwnLabel(stream);
    ReadTextBlocks(stream, Text, Image());
}

void TGIFCommentExtension::SaveToStream(TGIFStream& stream) {
    WriteOwnLabel(stream);
    WriteTextBlocks(stream, Text);
}

// ---- Application blocks ---------------------------------------------------

TGIFApplicationExtension::TGIFApplicationExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}

void TGIFApplicationExtension::LoadFromStream(TGIFStream& stream) {
    ReadOwnLabel(stream);
    std::uint8_t size = 0;
    ReadCheck(stream, &size, 1);
    // 10 and 11 are the sizes with a known layout; a block of any other size
    // cannot be read as an application block.
    if (size < 10 || size > 11) GIFError(UnsupportedAppSize);
    Identifier.fill(0);
    ReadCheck(stream, Identifier.data(), size);
    LoadData(stream);
}

void TGIFApplicationExtension::SaveToStream(TGIFStream& stream) {
    WriteOwnLabel(stream);
    WriteByte(stream, 11);
    stream.Write(Identifier.data(), Identifier.size());
    SaveData(stream);
}

void TGIFApplicationExtension::LoadData(TGIFStream&) {
    GIFError(UnsupportedAppSize);
}

void TGIFApplicationExtension::SaveData(TGIFStream& stream) {
    WriteByte(stream, 0);
}

void TGIFBlock::LoadFromStream(TGIFStream& stream) {
    ReadCheck(stream, FData.data(), FData.size());
}

void TGIFBlock::SaveToStream(TGIFStream& stream) const {
    WriteByte(stream, Size());
    stream.Write(FData.data(), FData.size());
}

void TGIFUnknownAppExtension::LoadData(TGIFStream& stream) {
    Blocks.clear();
    int size = ReadByte(stream);
    while (size > 0) {
        if (TGIFImage* image = Image()) image->ChargeExtension(0, std::uint64_t(size) + 64);
        auto block = std::make_unique<TGIFBlock>(static_cast<std::uint8_t>(size));
        block->LoadFromStream(stream);
        Blocks.push_back(std::move(block));
        size = ReadByte(stream);
    }
}

void TGIFUnknownAppExtension::SaveData(TGIFStream& stream) {
    for (const auto& block : Blocks)
        block->SaveToStream(stream);
    WriteByte(stream, 0);
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {
    Identifier = MakeApplicationIdentifier("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::LoadData(TGIFStream& stream) {
    const QString invalid = QStringLiteral("Invalid GIF data");
    if (ReadByte(stream) != 3) GIFError(invalid);
    if (ReadByte(stream) != 1) GIFError(invalid);
    std::uint8_t loops[2];
    ReadCheck(stream, loops, 2);
    Loops = platform::TByteCursor(loops, sizeof loops).ReadU16LE();
    if (ReadByte(stream) != 0) GIFError(invalid);
}

void TGIFAppExtNSLoop::SaveData(TGIFStream& stream) {
    const std::uint8_t bytes[5] = {3, 1, static_cast<std::uint8_t>(Loops & 0xFF),
                                   static_cast<std::uint8_t>(Loops >> 8), 0};
    stream.Write(bytes, sizeof bytes);
}

// ---- Extension list -------------------------------------------------------

void TGIFExtensionList::LoadFromStream(TGIFStream& stream, TGIFSubImage& frame) {
    int b = ReadByte(stream);
    if (b < 0) return;
    while (b != ',' && b != ';') {
        if (b != '!') {
            Warn(1, InvalidIntroducer);
            break;
        }
        if (frame.KeepOnlyControl()) {
            // The first-frame reader keeps nothing of them: the blocks a
            // full read keeps cost it their bytes only.
            if (!SkipUnneeded(stream, frame)) return;
            b = ReadByte(stream);
            if (b < 0) return;
            continue;
        }
        // Every block a full read walks counts against the image's limits,
        // kept or passed over, or a file of millions of blocks of a label
        // no reader knows costs a frame each.
        if (TGIFImage* image = Image()) image->ChargeExtension(1, 0);
        TGIFExtensionClass extensionClass = TGIFExtension::ResolveExtensionClass(stream);
        if (!extensionClass) {
            // GIF89a section 16: a decoder skips an extension it does not
            // know by its label and sub-blocks; nothing of it is kept.
            if (ReadByte(stream) < 0) return;
            SkipSubBlocks(stream);
            b = ReadByte(stream);
            if (b < 0) return;
            continue;
        }
        stream.StepBack();
        // The object a kept block becomes.
        if (TGIFImage* image = Image()) image->ChargeExtension(0, 64);
        std::unique_ptr<TGIFExtension> extension = extensionClass->Create(frame);
        extension->LoadFromStream(stream);
        Add(std::move(extension));
        b = ReadByte(stream);
        if (b < 0) return;
    }
    stream.StepBack();
}

bool TGIFExtensionList::SkipUnneeded(TGIFStream& stream, TGIFSubImage& frame) {
    // The stream stands after the "!".
    const int label = ReadByte(stream);
    if (label < 0) return false;
    if (label != bsGraphicControlExtension) {
        // Every kind is data sub-blocks after its label: nothing is kept.
        // One the full reader keeps still makes the frame hold something.
        // One of a label no reader knows leaves a frame that holds nothing,
        // which the reader walks past to the next: those count against the
        // image's limits, or millions of them cost a walk each.
        if (ExtensionRegistry().FindExtension(static_cast<std::uint8_t>(label)))
            frame.SetPassedOver();
        else if (TGIFImage* image = Image())
            image->ChargeExtension(1, 0);
        SkipSubBlocks(stream);
        return true;
    }
    if (!frame.GraphicControlExtension()) {
        stream.Seek(stream.Position() - 2);
        auto extension = std::make_unique<TGIFGraphicControlExtension>(frame);
        extension->LoadFromStream(stream);
        Add(std::move(extension));
        return true;
    }
    // A later control block only adds its transparency flag, as it does
    // when it is kept.
    std::uint8_t block[6];
    ReadCheck(stream, block, sizeof block);
    if (block[1] & 0x01) frame.SetTransparent(true);
    return true;
}

// ---- Registries -----------------------------------------------------------

void TExtensionList::Add(TGIFExtensionClass extensionClass, std::uint8_t label) {
    FEntries.push_back({extensionClass, label});
}

TGIFExtensionClass TExtensionList::FindExtension(std::uint8_t label) const {
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
        if (it->Label == label) return it->Class;
    return nullptr;
}

void TAppExtensionList::Add(TGIFExtensionClass extensionClass, const TGIFApplicationIdentifier& identifier) {
    FEntries.push_back({extensionClass, identifier});
}

TGIFExtensionClass TAppExtensionList::FindExtension(const TGIFApplicationIdentifier& identifier) const {
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
        if (it->Identifier == identifier) return it->Class;
    return nullptr;
}

const TExtensionList& ExtensionRegistry() {
    static const TExtensionList registry = [] {
        TExtensionList r;
        r.Add(&TGIFTextExtension::ClassInfo, bsPlainTextExtension);
        r.Add(&TGIFGraphicControlExtension::ClassInfo, bsGraphicControlExtension);
        r.Add(&TGIFCommentExtension::ClassInfo, bsCommentExtension);
        r.Add(&TGIFApplicationExtension::ClassInfo, bsApplicationExtension);
        return r;
    }();
    return registry;
}

const TAppExtensionList& AppExtensionRegistry() {
    static const TAppExtensionList registry = [] {
        TAppExtensionList r;
        r.Add(&TGIFAppExtNSLoop::ClassInfo, MakeApplicationIdentifier("NETSCAPE2.0"));
        r.Add(&TGIFAppExtNSLoop::ClassInfo, MakeApplicationIdentifier("ANIMEXTS1.0"));
        return r;
    }();
    return registry;
}

TGIFApplicationIdentifier MakeApplicationIdentifier(const char (&text)[12]) {
    TGIFApplicationIdentifier id;
    std::memcpy(id.data(), text, id.size());
    return id;
}

} // namespace lumi::formats
