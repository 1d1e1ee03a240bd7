package music.cpp.client;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Vector;

/**
 * The library file as the client opens and closes it. Prints "N passed,
 * N failed". Arguments: engine library path, scratch folder, mode, files.
 * "refused": initEngine answers 0 for each library file given.
 * "kept": the one library given is opened, a song deleted, then its file
 * given each mark named after it ("link": a second name, "immutable": chattr
 * +i); closeEngine answers false and keeps the change, and once the mark is
 * gone it saves the change and closes, and the library opened again lacks
 * the song.
 */
public class LibraryFileHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static void run(String... command) throws Exception {
        check(String.join(" ", command), new ProcessBuilder(command).inheritIO().start().waitFor() == 0);
    }

    private static void mark(String how, String cache) throws Exception {
        if (how.equals("link")) Files.createLink(Paths.get(cache + ".second"), Paths.get(cache));
        else run("chattr", "+i", cache);
    }

    private static void unmark(String how, String cache) throws Exception {
        if (how.equals("link")) Files.delete(Paths.get(cache + ".second"));
        else run("chattr", "-i", cache);
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String scratch = args[1];
        Harness.useScratch(scratch);
        RecordingListener listener = new RecordingListener();
        if (args[2].equals("refused")) {
            for (int i = 3; i < args.length; ++i)
                check("not opened: " + args[i], NativeEngine.initEngine(listener, args[i]) == 0);
            Harness.report();
        }
        String cache = args[3];
        for (int i = 4; i < args.length; ++i) {
            String how = args[i];
            long engine = NativeEngine.initEngine(listener, cache);
            check("opened before the " + how, engine != 0);
            Vector songs = NativeEngine.getSongs(engine);
            int count = songs.size();
            long song = ((Song) songs.get(0)).getID();
            check("a song deleted before the " + how, NativeEngine.delete(engine, song, true));
            mark(how, cache);
            check("not closed with the " + how, !NativeEngine.closeEngine(engine));
            check("the change kept with the " + how, NativeEngine.getSongs(engine).size() == count - 1);
            unmark(how, cache);
            check("closed without the " + how, NativeEngine.closeEngine(engine));
            long again = NativeEngine.initEngine(listener, cache);
            check("the change saved after the " + how, NativeEngine.getSongs(again).size() == count - 1);
            check("closed again after the " + how, NativeEngine.closeEngine(again));
        }
        Harness.report();
    }
}
