// The TiVo reply documents and the ISO-8859-1 texts they carry.
#include <gtest/gtest.h>

#include "media/TiVoDocuments.h"
#include "tests/media/XmlLint.h"
#include "tests/support/TestSupport.h"

// Each row gives a wide text and the exact single bytes toNonUnicode must return for it. One
// character may become several bytes (U+0429 gives "Shch"), one byte, or a question mark when it
// has no equivalent, as the euro sign does.
TEST(TiVoText, TransliteratesAndReplacesWhatLatin1CannotHold) {
    struct Case {
        const wchar_t* wide;
        std::string latin1;
    } cases[] = {
        // The accented alpha U+03AC lies outside the Greek ranges.
        {L"\x0395\x03bb\x03bb\x03ac\x03b4\x03b1", "Ell?da"},
        {L"\x0429\x0443\x043a\x0430", "Shchuka"},
        {L"Bj\x00f6rk", "Bjork"},
        {L"\x20ac", "?"},
        // Letters removeAccents leaves alone stay single bytes.
        {L"\x00df\x00e6", "\xdf\xe6"},
        // U+03A2 has an entry of its own; the final sigma gives s.
        {L"\x0391\x03a2\x03c2\x03c9", "ASso^"},
        {L"\x042a\x044c\x0416", "''Zh"},
        {L"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(toNonUnicode(c.wide), c.latin1) << c.latin1;
    // The cast gives the null the pointer type of the table's texts, so the same conversion is
    // exercised; null yields an empty string.
    EXPECT_EQ(toNonUnicode(static_cast<const wchar_t*>(nullptr)), "");
}

// Comparing the whole text pins element order, indentation and CRLF line ends, so any change to
// the layout has to be made here too.
TEST(TiVoDocument, ContainerWithEntriesIsExactAndWellFormed) {
    ContainerItem root;
    root.title = "Rock & <Roll>";
    root.contentType = "x-container/folder";
    root.sourceFormat = "x-container/folder";
    root.totalItems = 2;
    // A zero duration leaves TotalDuration out of the root's details, while the folder's 5000
    // below is written.
    root.totalDuration = 0;
    auto folder = std::make_unique<ContainerItem>();
    folder->title = "Albums";
    folder->contentType = "x-container/folder";
    folder->sourceFormat = "x-container/folder";
    // The address is stored already escaped and appears unchanged in the document, whereas titles
    // are stored raw and escaped on output.
    folder->url = "/TiVoConnect?Command=QueryContainer&amp;Container=%2FTivoMusic%2FAlbums";
    folder->totalItems = 3;
    folder->totalDuration = 5000;
    // The song has no url, so its item gets no Links block; its unset artist, album, genre and
    // year still appear as empty elements.
    auto song = std::make_unique<AudioItem>();
    song->title = "Variz & Vevizezor";
    song->contentType = "audio/*";
    song->sourceFormat = "audio/mpeg";
    song->songTitle = "Variz";
    song->duration = 200000;
    root.items.push_back(std::move(folder));
    root.items.push_back(std::move(song));

    // The 4 comes back as ItemStart and true as SourceChanged Yes; ItemCount is 2 for the two
    // entries pushed above.
    const std::string document = createContainer(root, 4, true);
    EXPECT_EQ(document,
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<TiVoContainer>\r\n"
              "    <Details>\r\n      <Title>Rock &amp; &lt;Roll&gt;</Title>\r\n"
              "      <ContentType>x-container/folder</ContentType>\r\n"
              "      <SourceFormat>x-container/folder</SourceFormat>\r\n"
              "      <TotalItems>2</TotalItems>\r\n    </Details>\r\n"
              "    <Item>\r\n    <Details>\r\n      <Title>Albums</Title>\r\n"
              "      <ContentType>x-container/folder</ContentType>\r\n"
              "      <SourceFormat>x-container/folder</SourceFormat>\r\n"
              "      <TotalItems>3</TotalItems>\r\n      <TotalDuration>5000</TotalDuration>\r\n    </Details>\r\n"
              "    <Links>\r\n      <Content>\r\n"
              "        <Url>/TiVoConnect?Command=QueryContainer&amp;Container=%2FTivoMusic%2FAlbums</Url>\r\n"
              "      </Content>\r\n    </Links>\r\n    </Item>\r\n"
              "    <Item>\r\n    <Details>\r\n      <Title>Variz &amp; Vevizezor</Title>\r\n"
              "      <ContentType>audio/*</ContentType>\r\n      <SourceFormat>audio/mpeg</SourceFormat>\r\n"
              "      <ArtistName></ArtistName>\r\n      <AlbumTitle></AlbumTitle>\r\n"
              "      <SongTitle>Variz</SongTitle>\r\n      <MusicGenre></MusicGenre>\r\n"
              "      <AlbumYear></AlbumYear>\r\n      <Duration>200000</Duration>\r\n    </Details>\r\n"
              "    </Item>\r\n"
              "  <ItemStart>4</ItemStart>\r\n  <ItemCount>2</ItemCount>\r\n"
              "  <SourceChanged>Yes</SourceChanged>\r\n</TiVoContainer>\r\n");
    EXPECT_EQ(mediatest::lint(document), "");
}

TEST(TiVoDocument, EmptyRootAndItemDocument) {
    ContainerItem root;
    std::string document = createContainer(root, 0, false);
    EXPECT_NE(document.find("<ItemCount>0</ItemCount>"), std::string::npos);
    EXPECT_EQ(document.find("<Item>"), std::string::npos);
    EXPECT_NE(document.find("<SourceChanged>No</SourceChanged>"), std::string::npos);
    EXPECT_EQ(mediatest::lint(document), "");

    AudioItem item;
    item.title = "Song";
    item.year = 1999;
    item.duration = 1000;
    document = createItem(item);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<TiVoItem>\r\n    <Details>", 0), 0u);
    EXPECT_NE(document.find("<AlbumYear>1999</AlbumYear>"), std::string::npos);
    EXPECT_EQ(document.find("<Links>"), std::string::npos);
    EXPECT_EQ(mediatest::lint(document), "");
}

TEST(TiVoDocument, ControlCharactersNeverReachTheDocument) {
    AudioItem item;
    item.title = toNonUnicode(L"Tab\there\nand\x1b escape\x85");
    // This name bypasses toNonUnicode, so createItem itself has to deal with the 0x01 byte.
    item.artistName = std::string("nul\x01", 4);
    std::string document = createItem(item);
    // Reading bytes as unsigned keeps 0x80 and above positive; as signed chars they would fail the
    // 0x20 comparison even when allowed.
    for (unsigned char byte : document) {
        bool allowed = byte == '\r' || byte == '\n' || (byte >= 0x20 && byte != 0x7f && !(byte >= 0x80 && byte < 0xa0));
        EXPECT_TRUE(allowed) << static_cast<int>(byte);
    }
    // The loop above accepts line feeds because the layout uses them, so only this check shows
    // that the title's own was replaced. Tab, line feed, 0x1b and 0x85 each become one question
    // mark.
    EXPECT_NE(document.find("<Title>Tab?here?and? escape?</Title>"), std::string::npos);
    EXPECT_EQ(mediatest::lint(document), "");
}
