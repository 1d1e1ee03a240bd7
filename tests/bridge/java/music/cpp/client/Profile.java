package music.cpp.client;

public class Profile extends Peer {
    public final double[] values;
    public final int samples;
    // The next construction fails, as one short of memory would, after
    // noting the number it was handed.
    static boolean refuseNext;
    static long refusedId;

    public Profile(double[] values, int samples, long id) {
        super(null, id);
        if (refuseNext) {
            refuseNext = false;
            refusedId = id;
            throw new IllegalStateException("refused");
        }
        this.values = values;
        this.samples = samples;
    }
}
