package music.cpp.client;

public class NativeGenreInfo extends Peer implements GenreInfo {
    public NativeGenreInfo(String name, long id) { super(name, id); }

    public static native void setName(long id, String name);
}
