package beans;

/** A counter for a shared variable: add() reads, yields and writes, so that two callers at once would lose a step. */
public class Tally {
    private int count;
    private String last = "";

    public Tally() {}

    public int add(int step) {
        int seen = count;
        Thread.yield();
        count = seen + step;
        return count;
    }

    public int getCount() {
        return count;
    }

    /** A new text each call: the caller's, after the length of the one before. */
    public String note(String text) {
        last = text + "/" + last.length();
        return last;
    }
}
