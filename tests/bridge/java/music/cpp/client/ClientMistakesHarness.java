package music.cpp.client;

import java.io.File;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;

/**
 * What the client may get wrong or do many times over: tag writers opened and
 * deleted by the hundred, a text holding a NUL, a rows vector holding
 * something else than rows. Prints "N passed, N failed". Arguments: library
 * path, cache file, scratch folder (holding music/ with "Ann - Tone.mp3" and
 * ogg/song.ogg).
 */
public class ClientMistakesHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String scratch = args[2];
        String music = scratch + "/music";
        Harness.useScratch(scratch);
        long engine = NativeEngine.initEngine(new RecordingListener(), args[1]);
        NativeEngine.lock();
        Vector added = NativeEngine.addMusic(engine, music, true);
        NativeEngine.unlock();
        check("two songs", Harness.allSongs(added) && added.size() == 2);

        String mp3 = music + "/Ann - Tone.mp3";
        writerLifetimes(mp3);
        textsWithNul(mp3);
        rowsOfAnotherClass(engine, music);
        String log = Harness.logOf(scratch);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.report();
    }

    private static List<WeakReference<TagWriter>> openAndDelete(String path, int times) {
        List<WeakReference<TagWriter>> peers = new ArrayList<>();
        for (int i = 0; i < times; ++i) {
            TagWriter writer = NativeEngine.getTagWriter(path, true);
            if (writer == null) return peers;
            peers.add(new WeakReference<>(writer));
            NativeEngine.deleteTagWriter(writer.getID(), writer.kind);
        }
        return peers;
    }

    // A deleted writer's peer is the client's to drop: once it does, the
    // collector takes it.
    private static void writerLifetimes(String path) throws InterruptedException {
        List<WeakReference<TagWriter>> peers = openAndDelete(path, 200);
        check("200 writers opened", peers.size() == 200);
        int reachable = peers.size();
        for (int round = 0; round < 100 && reachable > 0; ++round) {
            System.gc();
            Thread.sleep(10);
            reachable = 0;
            for (WeakReference<TagWriter> peer : peers) if (peer.get() != null) ++reachable;
        }
        check("every deleted writer's peer collected: " + reachable + " of 200 still reachable", reachable == 0);
    }

    // No tag format keeps a NUL inside a value: the setter refuses the value
    // whole instead of writing what stands before the NUL.
    private static void textsWithNul(String path) {
        TagWriter writer = NativeEngine.getTagWriter(path, false);
        check("a writer", writer != null);
        if (writer == null) return;
        long id = writer.getID();
        String title = TagWriter.getName(id, writer.kind);
        check("a title with a NUL is refused", !TagWriter.setName(id, writer.kind, "Cut\u0000off"));
        check("one ending in a NUL too", !TagWriter.setLyrics(id, writer.kind, "Line\u0000"));
        check("and the title stays: " + TagWriter.getName(id, writer.kind),
              title.equals(TagWriter.getName(id, writer.kind)));
        check("a value without one is taken", TagWriter.setArtist(id, writer.kind, "Whole Artist"));
        check("saved", TagWriter.saveChanges(id, writer.kind, false));
        NativeEngine.deleteTagWriter(id, writer.kind);

        TagWriter reread = NativeEngine.getTagWriter(path, false);
        check("reopened", reread != null);
        if (reread == null) return;
        check("the title as it was", title.equals(TagWriter.getName(reread.getID(), reread.kind)));
        check("no lyrics", "".equals(TagWriter.getLyrics(reread.getID(), reread.kind)));
        check("the artist set", "Whole Artist".equals(TagWriter.getArtist(reread.getID(), reread.kind)));
        NativeEngine.deleteTagWriter(reread.getID(), reread.kind);
    }

    private static boolean throwsIllegalArgument(Runnable call) {
        try {
            call.run();
            return false;
        } catch (IllegalArgumentException expected) {
            return expected.getMessage() != null && expected.getMessage().contains("AutoTagsTableRow");
        }
    }

    // A vector with an element of another class is refused as a whole, with
    // the exception natives throw for a bad argument, before any file moves.
    private static void rowsOfAnotherClass(long engine, String music) {
        String ogg = music + "/ogg/song.ogg";
        String target = music + "/moved/song.ogg";
        Vector failures = new Vector();
        Vector rows = new Vector(Arrays.asList(new AutoTagsTableRow(ogg, 0, "", target), "not a row"));
        NativeEngine.lock();
        try {
            check("organizeFiles throws IllegalArgumentException",
                  throwsIllegalArgument(() -> NativeEngine.organizeFiles(engine, rows, false, false, failures)));
            Vector edits = new Vector(Arrays.asList(new AutoTagsTableRow(ogg, 3, "", "Never"), Integer.valueOf(7)));
            check("applyEdits throws IllegalArgumentException",
                  throwsIllegalArgument(() -> NativeEngine.applyEdits(engine, edits, failures)));
            check("nothing moved", new File(ogg).isFile() && !new File(target).exists());
            check("no failures reported", failures.isEmpty());
            Vector good = new Vector(Arrays.asList(new AutoTagsTableRow(ogg, 0, "", target)));
            Vector moved = NativeEngine.organizeFiles(engine, good, false, false, failures);
            check("the JVM goes on, and a good vector moves", moved != null && moved.size() == 1
                                                                 && new File(target).isFile());
        } finally {
            NativeEngine.unlock();
        }
    }
}
