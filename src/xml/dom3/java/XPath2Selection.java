import java.io.Reader;
import java.io.StringReader;
import java.net.URI;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Deque;
import java.util.List;
import java.util.Set;

import javax.xml.transform.Source;
import javax.xml.transform.TransformerException;
import javax.xml.transform.stream.StreamSource;

import net.sf.saxon.Configuration;
import net.sf.saxon.expr.XPathContext;
import net.sf.saxon.lib.EnvironmentVariableResolver;
import net.sf.saxon.lib.Feature;
import net.sf.saxon.lib.ResourceCollection;
import net.sf.saxon.s9api.Axis;
import net.sf.saxon.s9api.DocumentBuilder;
import net.sf.saxon.s9api.Processor;
import net.sf.saxon.s9api.QName;
import net.sf.saxon.s9api.SaxonApiException;
import net.sf.saxon.s9api.WhitespaceStrippingPolicy;
import net.sf.saxon.s9api.XPathCompiler;
import net.sf.saxon.s9api.XPathSelector;
import net.sf.saxon.s9api.XdmItem;
import net.sf.saxon.s9api.XdmNode;
import net.sf.saxon.s9api.XdmSequenceIterator;
import net.sf.saxon.s9api.XdmValue;
import net.sf.saxon.trans.XPathException;

/**
 * XPath 2 for the server's DOM documents, with Saxon-HE. The server hands over a document as text and an
 * expression; the answer is the place of each selected node, by which the server finds the node again in its
 * own document: the child positions from the document node joined by "/" ("0/3/1", where adjacent text is one
 * node), followed for an attribute by a line break, its namespace URI, a line break and its local name; "" is
 * the document node and "-" a node the server's document does not have (a namespace node).
 *
 * An expression reaches nothing beyond its document: reading documents, texts or collections and asking
 * for environment variables fail.
 */
public final class XPath2Selection {
    private static final Processor PROCESSOR = newProcessor();

    private XPath2Selection() {
    }

    private static Processor newProcessor() {
        Processor processor = new Processor(false);
        Configuration configuration = processor.getUnderlyingConfiguration();
        configuration.setURIResolver(XPath2Selection::refuseDocument);
        configuration.setUnparsedTextURIResolver(XPath2Selection::refuseText);
        configuration.setCollectionFinder(XPath2Selection::refuseCollection);
        configuration.setConfigurationProperty(Feature.ENVIRONMENT_VARIABLE_RESOLVER, new NoEnvironment());
        return processor;
    }

    private static Source refuseDocument(String href, String base) throws TransformerException {
        throw new TransformerException("An XPath expression of the server may not read the document " + href);
    }

    private static Reader refuseText(URI uri, String encoding, Configuration configuration) throws XPathException {
        throw new XPathException("An XPath expression of the server may not read the file " + uri);
    }

    private static ResourceCollection refuseCollection(XPathContext context, String uri) throws XPathException {
        throw new XPathException("An XPath expression of the server may not read the collection " + uri);
    }

    /** No environment variables: they are the server's, not the page's. */
    private static final class NoEnvironment implements EnvironmentVariableResolver {
        @Override
        public Set<String> getAvailableEnvironmentVariables() {
            return Collections.emptySet();
        }

        @Override
        public String getEnvironmentVariable(String name) {
            return null;
        }
    }

    /**
     * The places of the nodes the expression selects, in the order of its result, with the document node as
     * the context and the prefixes given (prefix, URI, prefix, URI ...) declared.
     */
    public static String[] select(String document, String expression, String[] namespaces)
            throws SaxonApiException {
        try {
            return evaluate(document, expression, namespaces);
        } catch (SaxonApiException e) {
            throw new SaxonApiException(reasons(e));
        }
    }

    /** The messages of an exception and of its causes that add to it ("Exception thrown by URIResolver: ..."). */
    private static String reasons(Throwable thrown) {
        StringBuilder text = new StringBuilder();
        for (Throwable at = thrown; at != null && text.length() < 4000; at = at.getCause()) {
            String message = at.getMessage();
            if (message == null || text.indexOf(message) >= 0) continue;
            if (text.length() > 0) text.append(": ");
            text.append(message);
            if (at.getCause() == at) break;
        }
        return text.length() > 0 ? text.toString() : thrown.toString();
    }

    private static String[] evaluate(String document, String expression, String[] namespaces)
            throws SaxonApiException {
        DocumentBuilder builder = PROCESSOR.newDocumentBuilder();
        builder.setWhitespaceStrippingPolicy(WhitespaceStrippingPolicy.NONE);
        XdmNode root = builder.build(new StreamSource(new StringReader(document)));
        XPathCompiler compiler = PROCESSOR.newXPathCompiler();
        for (int i = 0; i + 1 < namespaces.length; i += 2) compiler.declareNamespace(namespaces[i], namespaces[i + 1]);
        XPathSelector selector = compiler.compile(expression).load();
        selector.setContextItem(root);
        XdmValue result = selector.evaluate();
        List<String> places = new ArrayList<>();
        for (XdmItem item : result) {
            if (!(item instanceof XdmNode)) {
                throw new IllegalArgumentException("The XPath expression does not select nodes");
            }
            places.add(placeOf((XdmNode) item));
        }
        return places.toArray(new String[0]);
    }

    static String placeOf(XdmNode node) {
        switch (node.getNodeKind()) {
            case DOCUMENT:
                return "";
            case NAMESPACE:
                return "-";
            case ATTRIBUTE: {
                QName name = node.getNodeName();
                return positions(node.getParent()) + "\n" + name.getNamespaceURI() + "\n" + name.getLocalName();
            }
            default:
                return positions(node);
        }
    }

    private static String positions(XdmNode node) {
        Deque<Integer> steps = new ArrayDeque<>();
        for (XdmNode at = node; at != null && at.getParent() != null; at = at.getParent()) {
            int before = 0;
            for (XdmSequenceIterator<XdmNode> it = at.axisIterator(Axis.PRECEDING_SIBLING); it.hasNext(); it.next()) {
                ++before;
            }
            steps.push(before);
        }
        StringBuilder text = new StringBuilder();
        for (int step : steps) {
            if (text.length() > 0) text.append('/');
            text.append(step);
        }
        return text.toString();
    }
}
