package music.cpp.client;

public class NativeArtist extends Peer implements Artist {
    public NativeArtist(String name, long id) { super(name, id); }
}
