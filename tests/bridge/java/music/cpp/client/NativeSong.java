package music.cpp.client;

public class NativeSong extends Peer implements Song {
    public NativeSong(long id) { super(null, id); }
}
