package music.cpp.client;

public class TagWriter extends Peer {
    public final int kind;

    public TagWriter(String file, long id, int kind) {
        super(file, id);
        this.kind = kind;
    }
}
