package music.cpp.client;

import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.Vector;

/**
 * The client's moods through the embedded HTTP listener: the engine asks the
 * listener's getMoods and getMoodPlaylist on the threads that serve the
 * requests, and a mood file or playlist the client names seeds the mix.
 * Prints "N passed, N failed".
 * Arguments: library path, cache file, scratch folder, mood file, mood playlist.
 */
public class MoodsHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    /** Offers "Deep" (a mood file) and "Calm" (a playlist), and counts what it is asked. */
    static class MoodListener extends RecordingListener {
        final String deep;
        final String calm;
        volatile int moodLists = 0;
        volatile int playlistLookups = 0;
        volatile boolean askedOnMain = false;

        MoodListener(String deep, String calm) {
            this.deep = deep;
            this.calm = calm;
        }

        @Override
        public Vector getMoods() {
            ++moodLists;
            askedOnMain |= Thread.currentThread().getName().equals("main");
            Vector moods = new Vector();
            moods.add("Deep");
            moods.add("Calm");
            moods.add(Integer.valueOf(7));  // not a name: left out
            return moods;
        }

        @Override
        public String getMoodPlaylist(String mood) {
            ++playlistLookups;
            if (mood.equals("Deep")) return deep;
            if (mood.equals("Calm")) return calm;
            return null;
        }
    }

    // The reply to a GET of the target, head and body.
    static String get(int port, String target) {
        try (Socket socket = new Socket(InetAddress.getLoopbackAddress(), port)) {
            OutputStream out = socket.getOutputStream();
            out.write(("GET " + target + " HTTP/1.0\r\n\r\n").getBytes(StandardCharsets.US_ASCII));
            out.flush();
            InputStream in = socket.getInputStream();
            byte[] buffer = new byte[4096];
            StringBuilder text = new StringBuilder();
            for (int n; (n = in.read(buffer)) > 0;) text.append(new String(buffer, 0, n, StandardCharsets.UTF_8));
            return text.toString();
        } catch (Exception e) {
            return e.toString();
        }
    }

    static String body(String reply) {
        int end = reply.indexOf("\r\n\r\n");
        return end < 0 ? "" : reply.substring(end + 4);
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String cache = args[1];
        String scratch = args[2];
        Harness.useScratch(scratch);
        MoodListener listener = new MoodListener(args[3], args[4]);
        long engine = NativeEngine.initEngine(listener, cache);
        check("the library opens", engine != 0);

        int port;
        try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            port = probe.getLocalPort();
        }
        final int chosen = port;
        Thread serving = new Thread(() -> NativeEngine.startQWServer(engine, chosen));
        serving.start();
        for (int i = 0; i < 600 && !NativeEngine.isQWServerRunning() && serving.isAlive(); ++i) Thread.sleep(50);
        check("the HTTP listener runs", NativeEngine.isQWServerRunning());

        String moods = get(port, "/api/moods");
        check("the moods command lists the client's moods: " + moods,
              moods.startsWith("HTTP/1.0 200") && body(moods).equals("Deep\nCalm\n"));
        String deep = get(port, "/api/mix?mood=Deep&size=2");
        check("the mood file seeds the mix: " + deep,
              deep.startsWith("HTTP/1.0 200") && body(deep).startsWith(scratch + "/music/ann/a2.mp3\n"));
        String calm = get(port, "/api/mix?mood=Calm&size=2");
        check("the mood playlist seeds the mix: " + calm,
              calm.startsWith("HTTP/1.0 200") && body(calm).startsWith(scratch + "/music/shared/b1.mp3\n"));
        String none = get(port, "/api/mix?mood=Nope");
        check("a mood the client does not offer is refused: " + none,
              none.startsWith("HTTP/1.0 404") && none.contains("No mood named \"Nope\"."));
        check("the client was asked for its moods", listener.moodLists >= 4);
        check("and for the files of those it offers only", listener.playlistLookups == 2);
        check("on the threads serving the requests", !listener.askedOnMain);

        NativeEngine.stopQWServer();
        serving.join(120000);
        check("the listener stops", !serving.isAlive());
        String log = Harness.logOf(scratch);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.report();
    }
}
