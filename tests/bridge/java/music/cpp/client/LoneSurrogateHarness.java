package music.cpp.client;


/**
 * Starts the engine without a listener, then sets text cut inside a
 * surrogate pair on the tag writer of each file given and saves it, with
 * other fields of the same writer pending. Prints "N passed, N failed".
 * Arguments: library path, cache file, scratch folder, then the files.
 */
public class LoneSurrogateHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String scratch = args[2];
        Harness.useScratch(scratch);
        check("no listener, no engine", NativeEngine.initEngine(null, args[1]) == 0);
        long engine = NativeEngine.initEngine(new RecordingListener(), args[1]);
        check("a listener given later starts it", engine != 0);

        for (int i = 3; i < args.length; ++i) {
            String path = args[i];
            TagWriter writer = NativeEngine.getTagWriter(path, false);
            check("a writer for " + path, writer != null);
            if (writer == null) continue;
            long id = writer.getID();
            int kind = writer.kind;
            // A high half at the end, a low half alone, and a whole pair.
            check("title set", TagWriter.setName(id, kind, "Cut \uD834"));
            check("artist set", TagWriter.setArtist(id, kind, "Low \uDD1E half"));
            check("album set", TagWriter.setAlbum(id, kind, "Clef \uD834\uDD1E kept"));
            check("composer set", TagWriter.setComposer(id, kind, "Plain Composer"));
            check("saved " + path, TagWriter.saveChanges(id, kind, false));
            NativeEngine.deleteTagWriter(id, kind);

            TagWriter again = NativeEngine.getTagWriter(path, false);
            check("read again " + path, again != null
                  && "Cut \uFFFD".equals(TagWriter.getName(again.getID(), again.kind))
                  && "Low \uFFFD half".equals(TagWriter.getArtist(again.getID(), again.kind))
                  && "Clef \uD834\uDD1E kept".equals(TagWriter.getAlbum(again.getID(), again.kind))
                  && "Plain Composer".equals(TagWriter.getComposer(again.getID(), again.kind)));
            if (again != null) NativeEngine.deleteTagWriter(again.getID(), again.kind);
        }
        String log = Harness.logOf(scratch);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.report();
    }
}
