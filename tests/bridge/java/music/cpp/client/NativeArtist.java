package music.cpp.client;

public class NativeArtist extends Peer implements Artist {
    public NativeArtist(String name, long id) { super(name, id); }

    public static native void setName(long id, String name);
    public static native Profile getProfile(long id);
    public static native boolean hasProfile(long id);
}
