package beans;

/** Texts as the bean sees them: echoed, and as their code points. */
public class Texts {
    public Texts() {}

    public String echo(String text) {
        return text;
    }

    /** The code points in hexadecimal, separated by blanks. */
    public String codes(String text) {
        StringBuilder out = new StringBuilder();
        text.codePoints().forEach(c -> out.append(out.length() == 0 ? "" : " ").append(Integer.toHexString(c)));
        return out.toString();
    }

    /** The text of the code points given in hexadecimal, separated by blanks. */
    public String text(String codes) {
        StringBuilder out = new StringBuilder();
        for (String code : codes.trim().split(" +")) {
            out.appendCodePoint(Integer.parseInt(code, 16));
        }
        return out.toString();
    }
}
