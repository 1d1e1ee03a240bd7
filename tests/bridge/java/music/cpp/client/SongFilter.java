package music.cpp.client;

public class SongFilter extends Peer {
    public final int count;
    public final int[] fields;
    public final int[] operators;
    public final String[] firstValues;
    public final String[] secondValues;
    public final boolean matchAll;

    public SongFilter(String name, int count, int[] fields, int[] operators, String[] firstValues,
                      String[] secondValues, boolean matchAll, long id) {
        super(name, id);
        this.count = count;
        this.fields = fields;
        this.operators = operators;
        this.firstValues = firstValues;
        this.secondValues = secondValues;
        this.matchAll = matchAll;
    }
}
