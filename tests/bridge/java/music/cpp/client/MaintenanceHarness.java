package music.cpp.client;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.Vector;

/**
 * Drives the tag writer and library maintenance natives over real audio files
 * and prints "N passed, N failed". Arguments: library path, cache file,
 * scratch folder (holding music/ and cover.png), folder of the analysis program.
 */
public class MaintenanceHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    // A title with a character beyond the 16-bit range: a surrogate pair in Java.
    static String titleFor(String extension) { return "Clef \uD834\uDD1E " + extension; }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        if (args[1].equals("updates")) {
            updates(Integer.parseInt(args[2]));
            Harness.report();
        }
        if (args[1].equals("slim")) {
            slimServer(args[2], args[3], args[4]);
            Harness.report();
        }
        String cache = args[1];
        String scratch = args[2];
        String music = scratch + "/music";
        NativeEngine.setOption("root", args[3]);
        NativeEngine.setOption("home", scratch);
        NativeEngine.setOption("server", "false");
        NativeEngine.setOption("logFile", scratch + "/log.txt");
        RecordingListener listener = new RecordingListener();
        long engine = NativeEngine.initEngine(listener, cache);
        check("an empty library", engine != 0 && NativeEngine.size(engine) == 0);

        // The client holds the engine lock while it changes the library.
        NativeEngine.lock();
        Vector added = NativeEngine.addMusic(engine, music, true);
        NativeEngine.unlock();
        check("addMusic gives the new songs' peers", Harness.allSongs(added) && added.size() == 4);
        check("and they are in the library", NativeEngine.size(engine) == 4);
        check("the client heard of the new artists", listener.count("addArtist") >= 2);
        check("the same peers as the library lists",
              added != null && NativeEngine.getSongs(engine).containsAll(added));
        Vector again = NativeEngine.addMusic(engine, music + "/Ann - Tone.mp3", false);
        check("a known file adds nothing", again != null && NativeEngine.size(engine) == 4);

        Song mp3 = NativeEngine.getSong(engine, music + "/Ann - Tone.mp3");
        check("the MP3 song", mp3 != null);
        unanalysedSong(mp3, music + "/Ann - Tone.mp3");
        failedSave(music + "/Ann - Tone.mp3", scratch + "/gone.mp3");
        processing(engine, listener, added);
        tagWriters(engine, music, scratch + "/cover.png");
        recordBytes(scratch + "/bytes.flac");
        patterns(engine, mp3, scratch);
        organize(engine, music, scratch + "/organized");
        fixes(engine, mp3, music);
        check("no update is offered without the service", NativeEngine.checkForUpdates() == null);

        Thread main = Thread.currentThread();
        boolean sameThread = true;
        for (RecordingListener.Call call : listener.calls) sameThread &= call.thread == main;
        check("every callback came on the calling thread", sameThread);
        NativeEngine.flush(true, engine);
        String log = new String(Files.readAllBytes(new File(scratch + "/log.txt").toPath()), StandardCharsets.UTF_8);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.checkHandedOutInLibraries(log);
        Harness.report();
    }

    // The service is reached only through a proxy on loopback, the test's stand-in.
    private static void updates(int proxyPort) {
        NativeEngine.setOption("serverInfo", "127.0.0.1:1");
        NativeEngine.setOption("server", "true");
        NativeEngine.setProxy("127.0.0.1", proxyPort);
        String[] offered = NativeEngine.checkForUpdates();
        check("an offered update: " + Arrays.toString(offered),
              offered != null && offered.length == 2 && "New version".equals(offered[0])
                  && "first\n\nsecond".equals(offered[1]));
        check("no update offered", NativeEngine.checkForUpdates() == null);
        NativeEngine.setProxy(null, 0);
        NativeEngine.setOption("server", "false");
    }

    // Players of the stand-in SlimServer on loopback: found, then the
    // library's songs played on the second one.
    private static void slimServer(String cliPort, String cache, String scratch) throws Exception {
        NativeEngine.setOption("home", scratch);
        NativeEngine.setOption("server", "false");
        NativeEngine.setOption("logFile", scratch + "/log.txt");
        NativeEngine.setOption("cliPort", cliPort);
        long engine = NativeEngine.initEngine(new RecordingListener(), cache);
        NativeEngine.lock();
        Vector added = NativeEngine.addMusic(engine, scratch + "/music", true);
        NativeEngine.unlock();
        check("two songs to play", Harness.allSongs(added) && added.size() == 2);

        Vector players = NativeEngine.detectSlimServers();
        check("both players: " + players, players != null
              && players.equals(new Vector<Object>(Arrays.asList("00:04:20:aa:bb:01", "Bad \u00e9 player"))));

        Vector songs = NativeEngine.getSongs(engine);
        Vector before = new Vector<Object>(songs);
        NativeEngine.playOnSlimServer(songs, 1);
        check("the client's vector is unchanged", songs.equals(before) && songs.size() == 2);
        NativeEngine.playOnSlimServer(null, 0);
        File logFile = new File(scratch + "/log.txt");
        String log = logFile.exists() ? new String(Files.readAllBytes(logFile.toPath()), StandardCharsets.UTF_8) : "";
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
    }

    private static void unanalysedSong(Song song, String path) {
        TagWriter writer = NativeEngine.getTagWriter(path, true);
        check("a writer for the MP3 file", writer != null);
        if (writer == null || song == null) return;
        check("no analysis values, no record", !TagWriter.setAnalysis(writer.getID(), writer.kind, song.getID()));
        check("no fingerprint, no record", !TagWriter.setFingerprint(writer.getID(), writer.kind, song.getID()));
        check("no song, no record", !TagWriter.setAnalysis(writer.getID(), writer.kind, 0));
        check("a file without a picture", TagWriter.getImage(writer.getID(), writer.kind) == null);
        NativeEngine.deleteTagWriter(writer.getID(), writer.kind);
    }

    private static void processing(long engine, RecordingListener listener, Vector songs) {
        NativeEngine.process(engine, new Object[] {songs.get(0)});
        check("no workers after a run on the calling thread", !NativeEngine.areWorkersRunning());
        Status status = (Status) NativeEngine.getStatus(Status.class, engine);
        check("the given song analysed: " + status, status != null && status.processed == 1 && status.pending == 3);
        NativeEngine.process(engine, null);
        status = (Status) NativeEngine.getStatus(Status.class, engine);
        check("then the whole library: " + status, status != null && status.processed == 4 && status.data == 4);
        int hooks = listener.count("processHook");
        check("the workers reported progress", hooks > 0);
        NativeEngine.process(engine, songs.toArray());
        check("processed songs start no worker", listener.count("processHook") == hooks);
        NativeEngine.process(engine, new Object[0]);
        check("nor does an empty array", listener.count("processHook") == hooks);
    }

    private static void tagWriters(long engine, String music, String cover) throws Exception {
        byte[] picture = Files.readAllBytes(new File(cover).toPath());
        String[][] files = {{"Ann - Tone.mp3", "1"}, {"ogg/song.ogg", "2"}, {"flac/song.flac", "3"}, {"plain.wav", "1"}};
        for (String[] file : files) {
            String path = music + "/" + file[0];
            String extension = path.substring(path.lastIndexOf('.') + 1);
            int kind = Integer.parseInt(file[1]);
            TagWriter writer = NativeEngine.getTagWriter(path, false);
            check("a writer for " + path, writer != null && writer.kind == kind && path.equals(writer.getName()));
            if (writer == null) continue;
            long id = writer.getID();
            for (int wrong : new int[] {0, 4}) {
                check("kind " + wrong + " is refused", TagWriter.getName(id, wrong) == null
                                                           && !TagWriter.setName(id, wrong, "never")
                                                           && TagWriter.getImage(id, wrong) == null
                                                           && !TagWriter.saveChanges(id, wrong, false));
            }
            Song song = NativeEngine.getSong(engine, path);
            check("analysis from the song " + extension, TagWriter.setAnalysis(id, kind, song.getID()));
            check("fingerprint from the song " + extension, TagWriter.setFingerprint(id, kind, song.getID()));
            check("texts set " + extension,
                  TagWriter.setName(id, kind, titleFor(extension)) && TagWriter.setArtist(id, kind, "Writer " + extension)
                      && TagWriter.setAlbum(id, kind, "Album " + extension) && TagWriter.setGenre(id, kind, "Jazz")
                      && TagWriter.setComposer(id, kind, "Composer " + extension)
                      && TagWriter.setYear(id, kind, "2001") && TagWriter.setTrack(id, kind, "7"));
            check("a null text is refused", !TagWriter.setPublisher(id, kind, null));
            check("a picture " + extension, TagWriter.setImage(id, kind, cover));
            check("a missing picture file", !TagWriter.setImage(id, kind, cover + ".missing"));
            check("saved " + extension, TagWriter.saveChanges(id, kind, true));
            NativeEngine.deleteTagWriter(id, kind);
            check("a deleted writer's delete is refused " + extension,
                  Harness.refused(() -> NativeEngine.deleteTagWriter(id, kind))
                      && Harness.refused(() -> NativeEngine.deleteTagWriter(id, 0)));

            TagWriter reread = NativeEngine.getTagWriter(path, false);
            check("reopened " + extension, reread != null);
            if (reread == null) continue;
            long again = reread.getID();
            check("a new peer for a new writer", reread != writer);
            check("title with a surrogate pair " + extension + ": " + TagWriter.getName(again, kind),
                  titleFor(extension).equals(TagWriter.getName(again, kind)));
            check("artist " + extension, ("Writer " + extension).equals(TagWriter.getArtist(again, kind)));
            check("album " + extension, ("Album " + extension).equals(TagWriter.getAlbum(again, kind)));
            check("genre " + extension, "Jazz".equals(TagWriter.getGenre(again, kind)));
            check("composer " + extension, ("Composer " + extension).equals(TagWriter.getComposer(again, kind)));
            check("year " + extension, "2001".equals(TagWriter.getYearString(again, kind)));
            check("track " + extension, TagWriter.getTrackString(again, kind).startsWith("7"));
            check("an empty field " + extension, "".equals(TagWriter.getConductor(again, kind)));
            check("the picture's bytes " + extension, Arrays.equals(picture, TagWriter.getImage(again, kind)));
            // Two threads delete the writer at once: one frees it, the other is refused.
            java.util.concurrent.atomic.AtomicInteger refusals = new java.util.concurrent.atomic.AtomicInteger();
            Runnable deleting = () -> {
                if (Harness.refused(() -> NativeEngine.deleteTagWriter(again, kind))) refusals.incrementAndGet();
            };
            Thread first = new Thread(deleting);
            Thread second = new Thread(deleting);
            first.start();
            second.start();
            first.join();
            second.join();
            check("of two deletes of one writer one is refused " + extension, refusals.get() == 1);
        }
    }

    // Records handed over as bytes: the length is held to the array's.
    private static void recordBytes(String path) {
        TagWriter writer = NativeEngine.getTagWriter(path, false);
        check("a writer for the spare FLAC file", writer != null);
        if (writer == null) return;
        byte[] print = "Quillwater FingerprintQUJD".getBytes(StandardCharsets.US_ASCII);
        byte[] data = "Quillwater DataREVG and more".getBytes(StandardCharsets.US_ASCII);
        check("a fingerprint longer than its array",
              TagWriter.setFingerprint(writer.getID(), writer.kind, print, 1000));
        check("the first bytes of an analysis record", TagWriter.setAnalysis(writer.getID(), writer.kind, data, 19));
        check("no array, no record", !TagWriter.setAnalysis(writer.getID(), writer.kind, null, 4));
        check("saved", TagWriter.saveChanges(writer.getID(), writer.kind, false));
        NativeEngine.deleteTagWriter(writer.getID(), writer.kind);
    }

    // A file gone before the save: the save fails and says so.
    private static void failedSave(String source, String path) throws Exception {
        Files.copy(new File(source).toPath(), new File(path).toPath());
        TagWriter writer = NativeEngine.getTagWriter(path, true);
        check("a writer for the doomed file", writer != null);
        if (writer == null) return;
        new File(path).delete();
        TagWriter.setName(writer.getID(), writer.kind, "Lost");
        check("a failed save answers false", !TagWriter.saveChanges(writer.getID(), writer.kind, false));
        check("and leaves no file behind", !new File(path).exists());
        NativeEngine.deleteTagWriter(writer.getID(), writer.kind);
    }

    private static void patterns(long engine, Song mp3, String scratch) {
        long song = mp3.getID();
        check("a pattern filled from the song", "Ann/First".equals(NativeEngine.fillInPattern("%artist/%album", engine, song, false)));
        check("a pattern without fields and without a song",
              "Plain text".equals(NativeEngine.fillInPattern("Plain text", engine, 0, false)));
        check("a field without a song gives nothing", NativeEngine.fillInPattern("%artist", engine, 0, false) == null);
        check("no pattern", NativeEngine.fillInPattern(null, engine, song, false) == null);
        check("a path without a folder", NativeEngine.validateFile("plain.mp3"));
        check("missing folders are made", NativeEngine.validateFile(scratch + "/deep/er/file.mp3")
                                              && new File(scratch + "/deep/er").isDirectory());
        check("a folder that cannot be made",
              !NativeEngine.validateFile(scratch + "/cover.png/inside/file.mp3"));
    }

    private static Vector rowsOf(AutoTagsTableRow... rows) { return new Vector(Arrays.asList(rows)); }

    private static void organize(long engine, String music, String target) {
        NativeEngine.lock();
        try {
            organizeLocked(engine, music, target);
        } finally {
            NativeEngine.unlock();
        }
    }

    private static void organizeLocked(long engine, String music, String target) {
        String ogg = music + "/ogg/song.ogg";
        String missing = music + "/ogg/missing.ogg";
        Vector failures = new Vector();
        Vector copied = NativeEngine.organizeFiles(
            engine, rowsOf(new AutoTagsTableRow(ogg, 0, "", target + "/copy/song.ogg"),
                           new AutoTagsTableRow(missing, 0, "", target + "/copy/missing.ogg")),
            true, false, failures);
        check("a run with a failed copy still answers: nothing moved", copied != null && copied.isEmpty());
        check("the failed copy is reported: " + failures, failures.size() == 1 && missing.equals(failures.get(0)));
        check("a copy leaves the source", new File(ogg).isFile() && new File(target + "/copy/song.ogg").isFile());

        String flac = music + "/flac/song.flac";
        Song flacSong = NativeEngine.getSong(engine, flac);
        String moved = target + "/moved/song.flac";
        Vector none = new Vector();
        Vector changed = NativeEngine.organizeFiles(
            engine, rowsOf(new AutoTagsTableRow(missing, 0, "", target + "/moved/missing.ogg"),
                           new AutoTagsTableRow(flac, 0, "", moved)),
            false, true, none);
        check("a move gives the moved song's peer, though another row failed",
              changed != null && changed.size() == 1 && changed.get(0) == flacSong);
        check("the failed row is reported: " + none, none.size() == 1 && missing.equals(none.get(0)));
        none.clear();
        check("the file moved", new File(moved).isFile() && !new File(flac).exists());
        check("its empty folder is gone", !new File(music + "/flac").exists());
        check("the library follows", NativeEngine.getSong(engine, moved) == flacSong);
        check("no rows, no run", NativeEngine.organizeFiles(engine, null, false, false, none) == null);
    }

    private static AutoTagsTableRow rowFor(Vector rows, int field) {
        if (rows != null)
            for (Object row : rows)
                if (((AutoTagsTableRow) row).getField() == field) return (AutoTagsTableRow) row;
        return null;
    }

    private static void fixes(long engine, Song mp3, String music) {
        String path = music + "/Ann - Tone.mp3";
        Vector byFile = NativeEngine.getAutoFixSuggestionsByFile(engine, mp3.getID(), "%artist - %name", false, false);
        AutoTagsTableRow name = rowFor(byFile, 3);
        check("the file name suggests the title: " + byFile,
              name != null && "Tone".equals(name.getNewValue()) && "Tone A".equals(name.getOldValue())
                  && path.equals(name.getFile()));
        check("an equal artist is not suggested", rowFor(byFile, 1) == null);
        Vector byPattern =
            NativeEngine.getAutoFixSuggestionsByPattern(engine, mp3.getID(), "%album", "%genre", false, false);
        AutoTagsTableRow genre = rowFor(byPattern, 8);
        check("a pattern suggests the genre", genre != null && "First".equals(genre.getNewValue()));

        String ogg = music + "/ogg/song.ogg";
        AutoTagsTableRow skipped = new AutoTagsTableRow(ogg, 3, "", "Never");
        skipped.selected = false;
        Vector failures = new Vector();
        NativeEngine.lock();
        Vector changed = NativeEngine.applyEdits(engine, rowsOf(name, skipped), failures);
        NativeEngine.unlock();
        check("the edited song comes back", changed != null && changed.size() == 1 && changed.get(0) == mp3);
        check("no failed edits", failures.isEmpty());
        check("no rows, no edits", NativeEngine.applyEdits(engine, null, failures) == null);
    }
}
