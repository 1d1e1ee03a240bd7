// The library the Java harnesses expect: three artists, two genres (three
// Rock songs, three Jazz), an album that two artists share, one song without
// analysis values, and two songs of one print.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "http/ApiLibrarySupport.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "support/TestSupport.h"

namespace qwtest {

inline void writeHarnessLibrary(const TempDir& dir, const std::string& cache) {
    Quillwater::Engine engine(nullptr, false, false);
    const std::wstring music = dir.wfile("music");
    const apitest::SongSpec songs[] = {
        {music + L"/shared", L"a1.mp3", L"Morning Light", L"Ann", L"Shared", L"Rock", 1, 10},
        {music + L"/shared", L"b1.mp3", L"Evening Blue", L"Bob", L"Shared", L"Jazz", 2, 40},
        {music + L"/ann", L"a2.mp3", L"Morning Rain", L"Ann", L"Solo", L"Rock", 1, 12},
        {music + L"/ann", L"a3.mp3", L"Noon", L"Ann", L"Solo", L"Rock", 2, 14},
        {music + L"/bob", L"b2.mp3", L"Late Night", L"Bob", L"Nights", L"Jazz", 1, 42},
        {music + L"/cid", L"c1.mp3", L"Unheard", L"Cid", L"Quiet", L"Jazz", 1, -1},
    };
    for (const apitest::SongSpec& spec : songs) apitest::addSong(engine, spec);
    // One recording twice: the Rock a1 and the Jazz b2 share a print.
    for (const wchar_t* path : {L"/shared/a1.mp3", L"/bob/b2.mp3"}) {
        Quillwater::Song* song = engine.getSong(music + path);
        song->fingerprint = new Quillwater::Fingerprint(apitest::familyPrint(1, 0));
        song->flags |= Quillwater::songHasFingerprint;
    }
    Quillwater::calibrate(engine);
    ASSERT_TRUE(engine.save(widen(cache).c_str()));
}

}  // namespace qwtest
