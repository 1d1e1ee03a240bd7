package music.cpp.client;

public class NativeAlbum extends Peer implements Album {
    public NativeAlbum(String name, long id) { super(name, id); }
}
