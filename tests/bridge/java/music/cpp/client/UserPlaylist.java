package music.cpp.client;

import java.util.Vector;

public class UserPlaylist extends Peer {
    public UserPlaylist(String name, long id) { super(name, id); }

    public static native void setExtended(long id, boolean on);
    public static native boolean isExtended(long id);
    public static native void setRelative(long id, boolean on);
    public static native boolean isRelative(long id);
    public static native void setLoaded(long id, boolean on);
    public static native boolean isLoaded(long id);
    public static native void unload(long id);
    public static native boolean contains(long id, long song);
    public static native void clear(long id);
    public static native void removePointer(long id, long song);
    public static native void removeSong(long id, long song);
    public static native void add(long id, long song);
    public static native void add(long id, String file);
    public static native String getName(long id);
    public static native void setName(long id, String name);
    public static native boolean isDirty(long id);
    public static native void setDirty(long id, boolean dirty);
    public static native Vector getSongs(long id, long engine);
    // Any object: one without size and elementAt is ignored.
    public static native void update(long id, Object songs);
}
