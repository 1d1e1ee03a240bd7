package music.cpp.client;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Parameter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.Vector;

/**
 * Every native of the client, whatever its row, called on a library of its
 * own with that library's objects and real files, and the calls that bring
 * the listener's callbacks: songs deleted and added again, a refresh after
 * files went, a device filled and emptied and refreshed, a publish, a tag
 * writer saved, an edit and a move of files. Run under the JavaCallCheck
 * agent, which names any call into Java made while a thread holds the
 * engine lock. A mode of LifetimeHarness.
 */
class JavaOutsideHolds {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static long idOf(Object peer) { return peer instanceof Song ? ((Song) peer).getID() : ((Peer) peer).getID(); }

    // The client's bracket (its natives leave the lock held), the ends of
    // everything (called at each round's end), and the natives that reach
    // the network or start a listener of their own.
    private static final List<String> notSwept = Arrays.asList(
        "lock", "unlock", "initEngine", "closeEngine", "closeThunks", "startQWServer", "checkForUpdates",
        "detectSlimServers", "playOnSlimServer");

    private static final Class<?>[] classes = {NativeEngine.class, NativeSong.class, NativeAlbum.class,
                                               NativeArtist.class, NativeGenreInfo.class, UserPlaylist.class,
                                               DeviceThunk.class, TagWriter.class, ServerImplementation.class};

    private static Object invoke(Method method, Object target, Object[] arguments) {
        try {
            return method.invoke(target, arguments);
        } catch (InvocationTargetException e) {
            Throwable cause = e.getCause();
            // Refused in its own form: a handle that names nothing (any more), a call it cannot make.
            if (!(cause instanceof IllegalArgumentException || cause instanceof IllegalStateException
                  || cause instanceof NullPointerException))
                check(method.getName() + " answers or refuses: " + cause, false);
            return null;
        } catch (IllegalAccessException e) {
            check(method.getName() + " can be called", false);
            return null;
        }
    }

    // The arguments of one call: the round's objects, its music and a real
    // tag writer wherever a parameter names one.
    private static Object[] argumentsOf(ChangingNatives.Round round, Class<?> owner, Method method, String music,
                                       TagWriter writer) {
        Object[] arguments = round.argumentsOf(owner, method);
        Parameter[] parameters = method.getParameters();
        for (int i = 0; i < parameters.length; ++i) {
            String name = parameters[i].getName();
            if (name.equals("writer")) arguments[i] = writer.getID();
            else if (name.equals("kind") && owner == TagWriter.class) arguments[i] = writer.kind;
            else if (method.getName().equals("addMusic") && name.equals("path")) arguments[i] = music;
            else if (parameters[i].getType() == Object[].class) arguments[i] = round.songs.toArray();
        }
        return arguments;
    }

    // The calls after which the listener tells the client of what came and
    // went, and the natives that read and write files in pieces.
    private static void callbacks(RecordingListener listener, ChangingNatives.Round round, String music,
                                  String scratch) throws Exception {
        long engine = round.engine;
        // Every song deleted, then the folder added again: removals and
        // additions of songs, artists, albums and genres, and scanFile.
        for (Object song : NativeEngine.getSongs(engine)) NativeEngine.delete(engine, idOf(song), true);
        Vector added = NativeEngine.addMusic(engine, music, false);
        check("the music is added again", added != null && added.size() == 6);
        // A file gone: the whole refresh and a song's own remove it.
        Path moved = Paths.get(scratch, "moved.mp3");
        Path file = Paths.get(music, "cid", "c1.mp3");
        Files.move(file, moved);
        check("the refresh removes the song whose file went", NativeEngine.refresh(engine, 0, false, false));
        Files.move(moved, file);
        NativeEngine.addMusic(engine, music, true);
        Files.move(file, moved);
        Song gone = NativeEngine.getSong(engine, file.toString());
        if (gone != null) NativeEngine.refresh(engine, gone.getID(), false, true);
        Files.move(moved, file);
        // Tags fixed and a file moved through the client's rows.
        Vector songs = NativeEngine.getSongs(engine);
        String first = NativeSong.getFile(idOf(songs.get(0)));
        Vector rows = new Vector();
        rows.add(new AutoTagsTableRow(first, 1, NativeSong.getField(idOf(songs.get(0)), 1), "Edited"));
        NativeEngine.applyEdits(engine, rows, new Vector());
        Vector moves = new Vector();
        moves.add(new AutoTagsTableRow(first, 0, first, Paths.get(scratch, "organized.mp3").toString()));
        NativeEngine.organizeFiles(engine, moves, true, false, new Vector());
        NativeEngine.stuffArchive(engine);
        NativeEngine.storeData(engine, idOf(songs.get(1)));
        NativeEngine.process(engine, new Object[0]);
        NativeEngine.getDuplicates(engine);
        // A device filled, refreshed, emptied and refreshed; a song published to it.
        Path player = Paths.get(round.scratch, "player" + round.number);
        Path onDevice = player.resolve("Music");
        ChangingNatives.copyFolder(Paths.get(music), onDevice);
        DeviceThunk.refresh(round.thunk);
        check("the device's songs came", NativeEngine.size(round.deviceLibrary) == 6);
        ChangingNatives.deleteFolder(onDevice);
        DeviceThunk.refresh(round.thunk);
        check("and went", NativeEngine.size(round.deviceLibrary) == 0);
        DeviceThunk.publish(round.thunk, idOf(songs.get(2)), engine);
        // A tag writer changed and saved.
        TagWriter writer = NativeEngine.getTagWriter(NativeSong.getFile(idOf(songs.get(3))), false);
        if (writer != null) {
            TagWriter.setArtist(writer.getID(), writer.kind, "Written");
            TagWriter.saveChanges(writer.getID(), writer.kind, true);
            NativeEngine.deleteTagWriter(writer.getID(), writer.kind);
        }
        check("the listener was told of removals and additions",
              listener.count("removeSong") > 0 && listener.count("addArtist") > 0 && listener.count("scanFile") > 0);
    }

    static void sweep(RecordingListener listener, String cache, String rowsFile, String music, String scratch)
        throws Exception {
        NativeEngine.setOption("devicesFolder", scratch + "/devices");
        Map<String, String> rows = ChangingNatives.readRows(rowsFile);
        List<Method> natives = new ArrayList<>();
        for (Class<?> owner : classes)
            for (Method method : owner.getDeclaredMethods())
                if (Modifier.isNative(method.getModifiers()) && !notSwept.contains(method.getName()))
                    natives.add(method);
        natives.sort(Comparator.comparing(ChangingNatives::exportedName));
        Object service = null;
        int[] byRow = new int[4];
        List<String> rowNames = Arrays.asList("none", "reads", "changes", "inPieces");
        int number = 0;
        String writerFile = scratch + "/written.mp3";
        Files.copy(Paths.get(music, "ann", "a2.mp3"), Paths.get(writerFile));
        for (Method method : natives) {
            String row = rows.get(ChangingNatives.exportedName(method));
            check(method.getName() + " has its row", row != null);
            if (row == null) continue;
            ++byRow[rowNames.indexOf(row)];
            ChangingNatives.Round round = new ChangingNatives.Round(listener, cache, scratch, 1000 + number++);
            if (service == null) service = NativeEngine.getServers().get(0);
            TagWriter writer = NativeEngine.getTagWriter(writerFile, false);
            Class<?> owner = method.getDeclaringClass();
            Object target = Modifier.isStatic(method.getModifiers()) ? null : service;
            invoke(method, target, argumentsOf(round, owner, method, music, writer));
            if (writer != null) NativeEngine.deleteTagWriter(writer.getID(), writer.kind);
            round.close();
        }
        ChangingNatives.Round round = new ChangingNatives.Round(listener, cache, scratch, 1000 + number);
        callbacks(listener, round, music, scratch);
        round.close();
        NativeEngine.closeThunks();
        check("natives of every row were called: " + Arrays.toString(byRow),
              byRow[0] >= 20 && byRow[1] >= 80 && byRow[2] >= 35 && byRow[3] >= 20);
        System.out.println("natives called by row (none, reads, changes, inPieces): " + Arrays.toString(byRow)
                           + ", and the listener's callbacks");
    }
}
