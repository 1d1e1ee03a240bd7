// The numbers the client holds for the library's objects: each names one
// object of one kind and one library, and a native working in a library is
// refused another library's object by the lookup itself.
#include <gtest/gtest.h>

#include "bridge/NativeFrame.h"
#include "bridge/ObjectHandles.h"
#include "library/model/Engine.h"

namespace {

using bridge::LibraryScope;
using bridge::ObjectKind;

// Stands for objects: only addresses are numbered.
struct Objects {
    long storage[4] = {};
    const void* at(int i) const { return &storage[i]; }
};

// Two kinds of object at one address (a member at offset 0) are two
// objects: numbering the second keeps the first one's number good.
TEST(ObjectHandles, TwoKindsAtOneAddressKeepTheirOwnNumbers) {
    Objects objects;
    Quillwater::Engine library(nullptr, false, false);
    LibraryScope in(&library);
    const jlong song = bridge::numberObject(objects.at(0), ObjectKind::song);
    const jlong profile = bridge::numberObject(objects.at(0), ObjectKind::profile);
    EXPECT_NE(song, profile);
    EXPECT_EQ(bridge::numberObject(objects.at(0), ObjectKind::song), song);
    EXPECT_EQ(bridge::findObject(song, ObjectKind::song), objects.at(0));
    EXPECT_EQ(bridge::findObject(profile, ObjectKind::profile), objects.at(0));
    EXPECT_EQ(bridge::findObject(song, ObjectKind::profile), nullptr);
    bridge::forgetObject(objects.at(0));
    EXPECT_EQ(bridge::findObject(song, ObjectKind::song), nullptr);
    EXPECT_EQ(bridge::findObject(profile, ObjectKind::profile), nullptr);
}

// An object numbered while a native worked in one library is that
// library's: found there and outside any library, refused in another; a
// tag writer belongs to none and is found anywhere.
TEST(ObjectHandles, AnObjectIsFoundInItsOwnLibraryOnly) {
    Objects objects;
    Quillwater::Engine first(nullptr, false, false);
    Quillwater::Engine second(nullptr, false, false);
    jlong song = 0, writer = 0;
    {
        LibraryScope in(&first);
        song = bridge::numberObject(objects.at(1), ObjectKind::song);
        writer = bridge::numberObject(objects.at(2), ObjectKind::tagWriter);
    }
    EXPECT_EQ(bridge::libraryOfObject(song), &first);
    EXPECT_EQ(bridge::libraryOfObject(writer), nullptr);
    struct Case {
        const Quillwater::Engine* scope;
        bool songFound;
    };
    for (const Case& c : {Case{&first, true}, Case{&second, false}, Case{nullptr, true}}) {
        LibraryScope in(c.scope);
        EXPECT_EQ(bridge::findObject(song, ObjectKind::song) != nullptr, c.songFound);
        EXPECT_EQ(bridge::findObject(writer, ObjectKind::tagWriter), objects.at(2));
        if (c.songFound) continue;
        try {
            bridge::objectOf<Quillwater::Song>(nullptr, song);
            ADD_FAILURE() << "another library's song was given out";
        } catch (const bridge::RefusedHandle& refused) {
            EXPECT_EQ(refused.named, bridge::RefusedHandle::ownObject);
        }
    }
    bridge::forgetObject(objects.at(1));
    bridge::forgetObject(objects.at(2));
}

// A native given no library works in the library of the first object it
// holds: a second object of another library is refused, to the end of the hold.
TEST(ObjectHandles, TheFirstObjectHeldNamesTheLibraryOfTheOthers) {
    Objects objects;
    Quillwater::Engine first(nullptr, false, false);
    Quillwater::Engine second(nullptr, false, false);
    jlong playlist = 0, own = 0, foreign = 0;
    {
        LibraryScope in(&first);
        playlist = bridge::numberObject(objects.at(0), ObjectKind::playlist);
        own = bridge::numberObject(objects.at(1), ObjectKind::song);
    }
    {
        LibraryScope in(&second);
        foreign = bridge::numberObject(objects.at(2), ObjectKind::song);
    }
    {
        bridge::RowScope reading(bridge::Row::reads);
        bridge::HeldObject<Quillwater::UserPlaylist> held(nullptr, playlist);
        EXPECT_EQ(LibraryScope::current(), &first);
        EXPECT_NE(bridge::findObject(own, ObjectKind::song), nullptr);
        EXPECT_EQ(bridge::findObject(foreign, ObjectKind::song), nullptr);
        EXPECT_THROW(bridge::HeldObject<Quillwater::Song>(nullptr, foreign), bridge::RefusedHandle);
    }
    EXPECT_EQ(LibraryScope::current(), nullptr);
    EXPECT_NE(bridge::findObject(foreign, ObjectKind::song), nullptr);
    // Its close forgets every number of the first library, the second's kept.
    bridge::forgetLibraryObjects(&first);
    EXPECT_EQ(bridge::findObject(playlist, ObjectKind::playlist), nullptr);
    EXPECT_EQ(bridge::findObject(own, ObjectKind::song), nullptr);
    EXPECT_NE(bridge::findObject(foreign, ObjectKind::song), nullptr);
    bridge::forgetObject(objects.at(2));
}

// A native's row decides every hold it takes: an object it reads is held
// shared where it reads and alone where it changes; the lock alone, or an
// object to change, is refused in a row that reads; a row that reaches no
// library takes no hold of it at all.
TEST(ObjectHandles, TheRowOfANativeDecidesItsHolds) {
    Objects objects;
    Quillwater::Engine library(nullptr, false, false);
    jlong song = 0;
    {
        LibraryScope in(&library);
        song = bridge::numberObject(objects.at(0), ObjectKind::song);
    }
    enum Taken { shared, alone, refused };
    struct Case {
        bridge::Row row;
        Taken read, held, changed, whole;  // ReadHold, HeldObject, ChangedObject, ChangeHold
    };
    const Case cases[] = {
        {bridge::Row::none, refused, refused, refused, refused},
        {bridge::Row::reads, shared, shared, refused, refused},
        {bridge::Row::changes, shared, alone, alone, alone},
        {bridge::Row::inPieces, shared, shared, refused, alone},
    };
    Lock& lock = bridge::engineLock();
    auto taken = [&] { return lock.ownedByThisThread() ? alone : lock.sharedByThisThread() ? shared : refused; };
    auto attempt = [&](auto&& hold) {
        try {
            return hold();
        } catch (const bridge::RowBroken&) {
            return refused;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bridge::nameOf(c.row));
        bridge::RowScope row(c.row);
        EXPECT_EQ(attempt([&] { bridge::ReadHold hold; return taken(); }), c.read);
        EXPECT_EQ(attempt([&] { bridge::HeldObject<Quillwater::Song> held(nullptr, song); return taken(); }), c.held);
        EXPECT_EQ(attempt([&] { bridge::ChangedObject<Quillwater::Song> held(nullptr, song); return taken(); }),
                  c.changed);
        EXPECT_EQ(attempt([&] { bridge::ChangeHold hold; return taken(); }), c.whole);
        EXPECT_EQ(taken(), refused) << "a hold outlived its scope";
    }
    EXPECT_EQ(bridge::currentRow(), bridge::Row::none);
    bridge::forgetObject(objects.at(0));
}

}  // namespace
