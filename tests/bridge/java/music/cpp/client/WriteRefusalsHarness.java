package music.cpp.client;

/**
 * Makes each change the client's tag writer natives save (short and long
 * lyrics, a title, a comment) in each song file given, one writer a change,
 * and saves each playlist file given (.m3u) through savePlaylist; checks the
 * answers: false or null for "refused", true or the path for "saved". Prints
 * "N passed, N failed". Arguments: library path, cache file, scratch folder,
 * the answer expected, then the files.
 */
public class WriteRefusalsHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static String text(int length) {
        StringBuilder text = new StringBuilder();
        while (text.length() < length) text.append("words ");
        return text.substring(0, length);
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        Harness.useScratch(args[2]);
        long engine = NativeEngine.initEngine(new RecordingListener(), args[1]);
        check("engine started", engine != 0);
        boolean saves = args[3].equals("saved");
        String[] changes = {"short lyrics", "long lyrics", "title", "comment"};
        for (int i = 4; i < args.length; ++i) {
            String path = args[i];
            if (path.endsWith(".m3u")) {
                UserPlaylist playlist = NativeEngine.addPlaylist(engine, path);
                check("a playlist for " + path, playlist != null);
                if (playlist == null) continue;
                String saved = NativeEngine.savePlaylist(engine, playlist.getID());
                check("playlist " + args[3] + " in " + path, saves ? path.equals(saved) : saved == null);
                continue;
            }
            for (String change : changes) {
                TagWriter writer = NativeEngine.getTagWriter(path, false);
                check("a writer for " + path, writer != null);
                if (writer == null) continue;
                long id = writer.getID();
                int kind = writer.kind;
                boolean set;
                if (change.equals("short lyrics")) set = TagWriter.setLyrics(id, kind, text(12));
                else if (change.equals("long lyrics")) set = TagWriter.setLyrics(id, kind, text(20000));
                else if (change.equals("title")) set = TagWriter.setName(id, kind, "New title");
                else set = TagWriter.setComments(id, kind, "New comment");
                check(change + " taken for " + path, set);
                check(change + " " + args[3] + " in " + path, TagWriter.saveChanges(id, kind, true) == saves);
                NativeEngine.deleteTagWriter(id, kind);
            }
        }
        Harness.report();
    }
}
