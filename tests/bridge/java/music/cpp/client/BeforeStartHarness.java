package music.cpp.client;

import java.io.File;
import java.lang.reflect.Array;
import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.Vector;

/**
 * Every native of every class of this package, found by reflection and
 * called in a virtual machine that never called initEngine, with zero, empty
 * and plain arguments: each answers or refuses, none crashes. Then
 * initEngine still starts the engine, and what was refused answers.
 * Prints "N passed, N failed".
 * Arguments: library path, cache file, scratch folder, an MP3 file.
 */
public class BeforeStartHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static final String early = "called before initEngine";

    // The natives that need what only initEngine makes (the client's
    // listener, the device managers): each refuses with a line in the log
    // before it, and none other does.
    private static final List<String> needStart = Arrays.asList(
        "NativeEngine.loadThunks", "NativeEngine.scanThunks", "NativeEngine.enableDiskDevices",
        "NativeEngine.getThunks", "NativeEngine.createDiskThunk", "NativeEngine.getServers",
        "NativeEngine.getTagWriter", "NativeEngine.playOnSlimServer");

    // Natives the sweep calls otherwise than the others, and why.
    private static final Map<String, String> heldBack = Map.of(
        "NativeEngine.lock", "called with unlock right after it: held alone, the engine lock would stay "
                             + "taken for every native that follows",
        "NativeEngine.initEngine", "its listener is null in every round: any object there starts the engine, "
                                   + "and the sweep is of the natives before that");

    private static String scratch;
    private static String music;
    private static String folder;

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String cache = args[1];
        scratch = args[2];
        music = args[3];
        folder = scratch + "/folder";
        new File(folder).mkdirs();
        Harness.useScratch(scratch);
        // The SlimServer natives ask a loopback port nothing listens on.
        int closed;
        try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            closed = probe.getLocalPort();
        }
        NativeEngine.setOption("slimServerPort", Integer.toString(closed));
        NativeEngine.setOption("cliPort", Integer.toString(closed));

        List<Method> natives = nativesOfThePackage();
        check("the natives of the package were found: " + natives.size(), natives.size() >= 200);
        for (String name : needStart) check(name + " is a native of the package", named(natives, name));
        for (String name : heldBack.keySet()) check(name + " is a native of the package", named(natives, name));

        List<String> refusedEarly = new ArrayList<>();
        for (String round : new String[] {"zero", "empty", "folder", "file"}) {
            for (Method method : natives) {
                String name = nameOf(method);
                int before = linesSaying(early);
                String outcome = call(method, round);
                check(name + " in the " + round + " round answers or refuses: " + outcome, outcome == null);
                if (name.equals("NativeEngine.lock")) NativeEngine.unlock();
                boolean refused = linesSaying(early) > before;
                if (refused) refusedEarly.add(name);
                if (refused && !needStart.contains(name))
                    check(name + " refuses before initEngine only if listed", false);
            }
        }
        for (String name : needStart) check(name + " refused before initEngine", refusedEarly.contains(name));
        check("a void native refused early throws IllegalStateException",
              thrown(() -> NativeEngine.scanThunks()) instanceof IllegalStateException);
        check("one that answers answers null", NativeEngine.createDiskThunk(folder, "Disk", false) == null);
        check("nothing was trapped before initEngine", !Harness.logOf(scratch).contains("Trapped exception"));

        // The engine starts as if nothing had been called.
        RecordingListener listener = new RecordingListener();
        long engine = NativeEngine.initEngine(listener, cache);
        check("initEngine gives a handle", engine != 0);
        check("the cache's six songs", NativeEngine.size(engine) == 6);
        check("the services' peers", NativeEngine.getServers() != null && NativeEngine.getServers().size() == 2);
        int refusals = linesSaying(early);
        NativeEngine.enableDiskDevices();
        NativeEngine.loadThunks();
        NativeEngine.scanThunks();
        Object device = NativeEngine.createDiskThunk(folder, "Disk", false);
        check("a disk device on a folder", device instanceof DeviceThunk);
        Vector thunks = NativeEngine.getThunks();
        check("listed among the devices", thunks != null && thunks.contains(device));
        TagWriter writer = NativeEngine.getTagWriter(music, false);
        check("a tag writer of the MP3", writer != null);
        if (writer != null) NativeEngine.deleteTagWriter(writer.getID(), writer.kind);
        NativeEngine.playOnSlimServer(new Vector(), 0);
        check("nothing refused once started", linesSaying(early) == refusals);
        NativeEngine.closeThunks();
        check("closed at the end", NativeEngine.closeEngine(engine));
        check("nothing was trapped", !Harness.logOf(scratch).contains("Trapped exception"));
        Harness.report();
    }

    // The classes of this package, read from the folder its classes were
    // loaded from, in name order; their natives in name order.
    private static List<Method> nativesOfThePackage() throws Exception {
        File classes = new File(BeforeStartHarness.class.getResource("BeforeStartHarness.class").toURI()).getParentFile();
        String[] files = classes.list();
        Arrays.sort(files);
        List<Method> natives = new ArrayList<>();
        for (String file : files) {
            if (!file.endsWith(".class")) continue;
            Class<?> kind = Class.forName("music.cpp.client." + file.substring(0, file.length() - 6), false,
                                          BeforeStartHarness.class.getClassLoader());
            Method[] methods = kind.getDeclaredMethods();
            Arrays.sort(methods, Comparator.comparing(BeforeStartHarness::signatureOf));
            for (Method method : methods)
                if (Modifier.isNative(method.getModifiers())) natives.add(method);
        }
        return natives;
    }

    private static String nameOf(Method method) {
        return method.getDeclaringClass().getSimpleName() + "." + method.getName();
    }

    private static String signatureOf(Method method) {
        return method.getName() + Arrays.toString(method.getParameterTypes());
    }

    private static boolean named(List<Method> natives, String name) {
        for (Method method : natives) if (nameOf(method).equals(name)) return true;
        return false;
    }

    // The argument of a type in a round: zero and null; empty texts, arrays
    // and vectors; or plain ones (1, true, one element) whose texts name
    // a folder or the MP3.
    private static Object argumentFor(Class<?> type, String round) {
        boolean plain = round.equals("folder") || round.equals("file");
        // Plain booleans are false with a folder, true with the MP3.
        if (type == boolean.class) return round.equals("file");
        if (type == int.class) return plain ? 1 : 0;
        if (type == long.class) return plain ? 1L : 0L;
        if (type == short.class) return (short) (plain ? 1 : 0);
        if (type == byte.class) return (byte) (plain ? 1 : 0);
        if (type == char.class) return plain ? 'a' : (char) 0;
        if (type == float.class) return plain ? 1f : 0f;
        if (type == double.class) return plain ? 1d : 0d;
        if (round.equals("zero")) return null;
        if (type == String.class) return round.equals("empty") ? "" : round.equals("folder") ? folder : music;
        if (type == Class.class) return Status.class;
        if (type == Vector.class || type == Object.class) {
            Vector vector = new Vector();
            if (plain) vector.add(null);
            return vector;
        }
        if (type.isArray()) {
            Object array = Array.newInstance(type.getComponentType(), plain ? 1 : 0);
            if (plain) Array.set(array, 0, argumentFor(type.getComponentType(), round));
            return array;
        }
        return null;
    }

    // Null when the native answered or refused (its result, or a runtime
    // exception); otherwise what went wrong.
    private static String call(Method method, String round) {
        Object[] arguments = new Object[method.getParameterCount()];
        Class<?>[] types = method.getParameterTypes();
        for (int i = 0; i < arguments.length; ++i) arguments[i] = argumentFor(types[i], round);
        if (nameOf(method).equals("NativeEngine.initEngine")) arguments[0] = null;
        try {
            Object target = null;
            if (!Modifier.isStatic(method.getModifiers())) {
                Constructor<?> make = method.getDeclaringClass().getConstructors()[0];
                Object[] made = new Object[make.getParameterCount()];
                Class<?>[] madeTypes = make.getParameterTypes();
                for (int i = 0; i < made.length; ++i) made[i] = argumentFor(madeTypes[i], "zero");
                target = make.newInstance(made);
            }
            method.invoke(target, arguments);
            return null;
        } catch (InvocationTargetException e) {
            // Refused by an exception: a runtime one, never an error.
            return e.getCause() instanceof RuntimeException ? null : e.getCause().toString();
        } catch (Exception e) {
            return e.toString();
        }
    }

    private static Throwable thrown(Runnable call) {
        try {
            call.run();
            return null;
        } catch (Throwable e) {
            return e;
        }
    }

    private static int linesSaying(String text) throws java.io.IOException {
        String log = Harness.logOf(scratch);
        int count = 0;
        for (int at = log.indexOf(text); at >= 0; at = log.indexOf(text, at + 1)) ++count;
        return count;
    }
}
